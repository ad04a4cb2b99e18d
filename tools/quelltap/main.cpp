// quelltap: the command-line client of the library.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"

namespace {

void PrintUsage() {
  std::printf("usage: quelltap <command> [options]\n\ncommands:\n");
  for (const quelltap::tool::Command* c = quelltap::tool::FirstCommand(); c; c = c->next) {
    std::printf("  %-10s %s\n", c->name, c->summary);
  }
  std::printf("\n  --help     this text\n  --version  the version\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("quelltap %s\n", QUELLTAP_VERSION);
    return 0;
  }
  for (const quelltap::tool::Command* c = quelltap::tool::FirstCommand(); c; c = c->next) {
    if (std::strcmp(argv[1], c->name) != 0) continue;
    // Each command reports its own input errors; anything that still gets
    // here is a failure of the work, said in words rather than an abort.
    try {
      return c->run(argc - 1, argv + 1);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "quelltap %s: failed: %.300s\n", c->name, e.what());
    } catch (...) {
      std::fflush(stdout);
      std::fprintf(stderr, "quelltap %s: failed for an unknown reason\n", c->name);
    }
    return quelltap::tool::kExitFailed;
  }
  std::fprintf(stderr, "quelltap: unknown command '%.80s' (see quelltap --help)\n", argv[1]);
  return 2;
}
