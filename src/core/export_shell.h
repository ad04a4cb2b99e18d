// The handler every export ends with: nothing the library throws (an
// allocation, a lock, a thread that cannot start) may cross the C boundary.
// Each export is a function-try-block:
//
//   QT_API int32_t QT_CALL Kv_Something(uint32_t device) noexcept try {
//     ...
//   } catch (...) {
//     return api::Failure(__func__, 0);
//   }
//
// Failure logs one line and gives the export's failure value.
#ifndef QUELLTAP_API_SHELL_H_
#define QUELLTAP_API_SHELL_H_

#include <new>

#include "platform/os.h"

namespace quelltap::api {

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
T Failure(const char* function, T value) noexcept {
  ReportFailure(function);
  return value;
}

inline void Failure(const char* function) noexcept { ReportFailure(function); }

}  // namespace quelltap::api

#endif  // QUELLTAP_API_SHELL_H_
