// Force-included into the test suites of the Windows test build: the few
// POSIX helpers they use, on top of the C runtime.
#ifndef QUELLTAP_TESTS_WIN32_POSIX_COMPAT_H_
#define QUELLTAP_TESTS_WIN32_POSIX_COMPAT_H_

#if defined(_WIN32) && defined(__cplusplus)
#include <direct.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

// mkdtemp: replaces the trailing "XXXXXX" and creates the directory.
inline char* mkdtemp(char* pattern) {
  static std::atomic<unsigned> counter{0};
  const size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long v = static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (static_cast<unsigned long long>(_getpid()) << 20) ^
                           (counter.fetch_add(1) * 2654435761u);
    for (size_t i = 0; i < 6; ++i, v /= 36) pattern[n - 6 + i] = kDigits[v % 36];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#endif

#endif  // QUELLTAP_TESTS_WIN32_POSIX_COMPAT_H_
