// Subcommands register themselves; each lives in its own cmd_*.cpp file.
#ifndef QUELLTAP_TOOLS_COMMANDS_H_
#define QUELLTAP_TOOLS_COMMANDS_H_

namespace quelltap::tool {

// Exit codes: 0 success, 1 failure of the work, 2 bad usage or bad input file.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);  // argv[0] is the command name
  const Command* next = nullptr;
};

const Command* FirstCommand();

// Static registration: `const Registrar reg{{"convert", "...", RunConvert}};`
class Registrar {
 public:
  explicit Registrar(Command command);

 private:
  Command command_;
};

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_COMMANDS_H_
