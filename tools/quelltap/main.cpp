// quelltap: the command-line client of the library.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"

namespace {

using quelltap::tool::Command;

void PrintUsage(FILE* to) {
  std::fprintf(to, "usage: quelltap <command> [options]\n\ncommands:\n");
  for (const Command* c = quelltap::tool::FirstCommand(); c; c = c->next) {
    std::fprintf(to, "  %-10s %s\n", c->name, c->summary);
  }
  std::fprintf(to,
               "\n  help CMD       the options of a command (also: quelltap CMD --help)\n"
               "  -h, --help     this text\n"
               "  -V, --version  the version\n\n"
               "Every command takes -q/--quiet and -v/--verbose. Results go to standard\n"
               "output, failures to standard error as \"quelltap CMD: FILE: reason\".\n"
               "Exit status: 0 done, 1 the work failed, 2 bad usage or a bad input file,\n"
               "128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n");
}

int RunCommand(const Command& c, int argc, char** argv) {
  quelltap::tool::SetCommandName(c.name);
  // Each command reports its own input errors; anything that still gets
  // here is a failure of the work, said in words rather than an abort.
  try {
    return c.run(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "quelltap %s: failed: %.300s\n", c.name, e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "quelltap %s: failed for an unknown reason\n", c.name);
  }
  return quelltap::tool::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return quelltap::tool::kExitUsage;
  }
  const char* first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
      (std::strcmp(first, "help") == 0 && argc == 2)) {
    PrintUsage(stdout);
    return quelltap::tool::kExitOk;
  }
  if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
    std::printf("quelltap %s\n", QUELLTAP_VERSION);
    return quelltap::tool::kExitOk;
  }
  if (std::strcmp(first, "help") == 0) {
    const Command* c = quelltap::tool::FindCommand(argv[2]);
    if (c == nullptr || argc > 3) {
      std::fprintf(stderr, "quelltap help: unknown command '%.80s' (see quelltap help)\n",
                   argc > 3 ? argv[3] : argv[2]);
      return quelltap::tool::kExitUsage;
    }
    char help[] = "--help";
    char* args[] = {argv[2], help, nullptr};
    return RunCommand(*c, 2, args);
  }
  if (const Command* c = quelltap::tool::FindCommand(first))
    return RunCommand(*c, argc - 1, argv + 1);
  std::fprintf(stderr, "quelltap: unknown command '%.80s' (see quelltap help)\n", first);
  return quelltap::tool::kExitUsage;
}
