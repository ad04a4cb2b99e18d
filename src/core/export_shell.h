// The handler every export ends with: nothing the library throws (an
// allocation, a lock, a thread that cannot start) may cross the C boundary.
// Each export is a function-try-block:
//
//   QT_API int32_t QT_CALL Kv_Something(uint32_t device) noexcept try {
//     ...
//   } catch (...) {
//     return core::ExportFailure(__func__, 0);
//   }
//
// ExportFailure logs one line and gives the export's failure value.
#ifndef QUELLTAP_CORE_EXPORT_SHELL_H_
#define QUELLTAP_CORE_EXPORT_SHELL_H_

#include <new>

#include "platform/os.h"

namespace quelltap::core {

// Call only from a handler: names the exception being handled in one
// diagnostic line. Never throws, even when the logging does.
inline void ReportFailure(const char* function) noexcept {
  const char* what = "internal error";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (...) {
  }
  try {
    os::Log("\n%s: %s", function, what);
  } catch (...) {
  }
}

template <typename T>
T ExportFailure(const char* function, T value) noexcept {
  ReportFailure(function);
  return value;
}

inline void ExportFailure(const char* function) noexcept { ReportFailure(function); }

}  // namespace quelltap::core

#endif  // QUELLTAP_CORE_EXPORT_SHELL_H_
