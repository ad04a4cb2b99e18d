// Running the built `quelltap` command from a test, as a user would: in the
// current (temporary) directory, through the shell, with its two streams
// kept apart; and measuring a WAV file as sox does.
#ifndef QUELLTAP_TESTS_SUPPORT_TOOL_RUN_H_
#define QUELLTAP_TESTS_SUPPORT_TOOL_RUN_H_

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace quelltap::testing {

inline const std::string kQuelltap = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";

struct ToolResult {
  int code = -1;  // exit code; -1 when ended by a signal
  std::string out, err;
};

// `env` goes before the program on the shell line (VAR=value ... or env(1)).
inline ToolResult RunQuelltap(const std::string& args, const std::string& env = "") {
  const std::string command = env + " '" + kQuelltap + "' " + args + " >cmd.out 2>cmd.err";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("cmd.out"), ReadFile("cmd.err")};
}

// Duration of a WAV file as sox sees it; -1 when soxi cannot tell.
inline double SoxSeconds(const std::string& file) {
  FILE* p = popen(("soxi -D '" + file + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[64] = {};
  const bool ok = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return ok ? std::atof(buf) : -1;
}

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_SUPPORT_TOOL_RUN_H_
