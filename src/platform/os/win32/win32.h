// <windows.h> for the Win32 side of src/platform/ only. Its A/W macros would
// rename os::CreateEvent and os::DeleteFile, so they are undone here: call
// the Win32 functions by their explicit names (::CreateEventA, ::DeleteFileA).
#ifndef QUELLTAP_PLATFORM_OS_WIN32_WIN32_H_
#define QUELLTAP_PLATFORM_OS_WIN32_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateEvent
#undef DeleteFile

#endif  // QUELLTAP_PLATFORM_OS_WIN32_WIN32_H_
