// Subcommands register themselves; each lives in its own cmd_*.cpp file.
// What every command shares lives here too: the exit codes, the options
// every command takes, and the one form of its messages.
#ifndef QUELLTAP_TOOLS_COMMANDS_H_
#define QUELLTAP_TOOLS_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <string>

namespace quelltap::tool {

// Exit codes: 0 success, 1 failure of the work, 2 bad usage or bad input
// file; 128 + the signal when interrupted (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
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
const Command* FindCommand(const char* name);

// Static registration: `const Registrar reg{{"convert", "...", RunConvert}};`
class Registrar {
 public:
  explicit Registrar(Command command);

 private:
  Command command_;
};

// The options every command takes.
struct CommonOptions {
  bool quiet = false;    // -q: no progress, no confirmations; results and failures only
  bool verbose = false;  // -v: the library's diagnostic lines on standard error
};
CommonOptions& Common();

// The command being run ("convert"); set by main before the command runs.
void SetCommandName(const char* name);
// "quelltap convert": the start of every message of the command.
std::string MessagePrefix();

// "quelltap CMD: FILE: reason" on standard error; the file is left out when
// empty. Standard output is flushed first so that the two keep their order.
void Complain(const std::string& file, const std::string& reason);
// The same line, without the line end, for a caller that prints it itself.
std::string Complaint(const std::string& file, const std::string& reason);

// The application of a command, with the command's name and description.
CLI::App MakeApp(const std::string& description);
// Adds -q/--quiet, -v/--verbose and -V/--version to `app`, and the help's
// layout for an 80-column terminal.
void AddCommonOptions(CLI::App& app);
// -V/--version and the help's layout only, for a command with -q and -v of its own.
void AddVersionOption(CLI::App& app);
// Parses; --help and --version print to standard output (result 0), a usage
// error is said in the common form (result 2). -1: go on.
int ParseCommandLine(CLI::App& app, int argc, char** argv);
// The usage error of CLI11 in the common form; returns kExitUsage.
int UsageError(const CLI::ParseError& e);

// Ctrl-C, SIGTERM and SIGHUP are noted instead of ending the process, so
// that the library call in progress finishes and leaves no partial file;
// the command asks Interrupted() between calls and ends with
// InterruptedExit(). SIGKILL cannot be caught: the library's temporaries
// are made so that even then nothing is left where the system allows it.
void CatchInterruptions();
// The signal that came (0: none).
int Interrupted();
// 128 + the signal; the reason said once on standard error.
int InterruptedExit();

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_COMMANDS_H_
