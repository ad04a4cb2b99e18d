// Helpers shared by the test suites.
#ifndef QUELLTAP_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QUELLTAP_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <string>

namespace quelltap::testing {

// Creates a fresh directory and makes it the current directory for the
// test's life (ctest runs tests in parallel processes that share the build
// directory; files like "CARD_SET.DAT" and "T.PCM" live in the current one).
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// Collects the library's diagnostic output while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;
  void Clear();
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_SUPPORT_TEST_SUPPORT_H_
