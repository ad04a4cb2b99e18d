#include "commands.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quelltap::tool {
namespace {
const Command*& Head() {
  static const Command* head = nullptr;
  return head;
}

std::string g_name;  // the command being run
std::atomic<int> g_signal{0};

// A long argument repeated in a message is cut.
std::string Cut(const std::string& text, size_t most) {
  return text.size() <= most ? text : text.substr(0, most) + "...";
}

constexpr size_t kHelpWidth = 79;  // an 80-column terminal
constexpr size_t kNameColumn = 24;
constexpr const char* kExitStatus =
    "Exit status: 0 done, 1 the work failed, 2 bad usage or a bad input file, 128 + the "
    "signal when interrupted. See quelltap help.";

// `text` in lines of at most `width` columns, each after `indent` spaces
// (the first line's indent is the caller's).
std::string Wrap(const std::string& text, size_t indent, size_t width) {
  std::string out, line;
  size_t room = width - indent;
  auto flush = [&] {
    if (!out.empty()) out += "\n" + std::string(indent, ' ');
    out += line;
    line.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > room) flush();
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) flush();
  return out;
}

// CLI11's help, cut to fit an 80-column terminal.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kNameColumn); }
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string desc = make_option_desc(opt);
    if (desc.empty()) return name + "\n";
    if (name.size() >= kNameColumn) {
      name += "\n" + std::string(kNameColumn, ' ');
    } else {
      name.resize(kNameColumn, ' ');
    }
    return name + Wrap(desc, kNameColumn, kHelpWidth) + "\n";
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string desc = app->get_description();
    return desc.empty() ? "" : Wrap(desc, 0, kHelpWidth) + "\n";
  }
  // The command's own closing words, then the exit status, always last.
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return (footer.empty() ? "" : Wrap(footer, 0, kHelpWidth) + "\n\n") +
           Wrap(kExitStatus, 0, kHelpWidth) + "\n";
  }
};

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: g_signal.store(SIGINT); return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process when this returns (or after some
      // seconds): the time is the call's in progress, which the command
      // then ends itself.
      g_signal.store(SIGTERM);
      Sleep(5000);
      return TRUE;
    default: return FALSE;
  }
}
#else
void OnSignal(int signal) { g_signal.store(signal); }
#endif

}  // namespace

const Command* FirstCommand() { return Head(); }

const Command* FindCommand(const char* name) {
  for (const Command* c = Head(); c; c = c->next) {
    if (std::strcmp(c->name, name) == 0) return c;
  }
  return nullptr;
}

// Keeps the list sorted by name, whatever the static initialisation order.
Registrar::Registrar(Command command) : command_(command) {
  const Command** at = &Head();
  while (*at != nullptr && std::strcmp((*at)->name, command_.name) < 0) {
    at = const_cast<const Command**>(&(*at)->next);
  }
  command_.next = *at;
  *at = &command_;
}

CommonOptions& Common() {
  static CommonOptions options;
  return options;
}

void SetCommandName(const char* name) { g_name = name; }

std::string MessagePrefix() { return g_name.empty() ? "quelltap" : "quelltap " + g_name; }

std::string Complaint(const std::string& file, const std::string& reason) {
  return MessagePrefix() + ": " + (file.empty() ? "" : file + ": ") + reason;
}

void Complain(const std::string& file, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", Complaint(file, reason).c_str());
  std::fflush(stderr);
}

CLI::App MakeApp(const std::string& description) { return CLI::App{description, MessagePrefix()}; }

void AddVersionOption(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("-V,--version", "quelltap " QUELLTAP_VERSION);
}

void AddCommonOptions(CLI::App& app) {
  CommonOptions& c = Common();
  app.add_flag("-q,--quiet", c.quiet,
               "no progress and no confirmations: results and failures only");
  app.add_flag("-v,--verbose", c.verbose, "the library's diagnostic lines on standard error");
  AddVersionOption(app);
}

int UsageError(const CLI::ParseError& e) {
  // The message repeats the argument, which may be long.
  Complain("", Cut(e.what(), 300) + " (see quelltap help " + g_name + ")");
  return kExitUsage;
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) return UsageError(e);
    app.exit(e);  // --help, --version: standard output
    return kExitOk;
  }
  return -1;
}

void CatchInterruptions() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // The library's reads and writes go on where they were.
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
#endif
}

int Interrupted() { return g_signal.load(); }

int InterruptedExit() {
  const int s = g_signal.load();
  const char* what = s == SIGINT ? "interrupted" : s == SIGTERM ? "terminated" : "hung up";
  Complain("", std::string(what) + "; the files not yet done are left as they were");
  return 128 + s;
}

}  // namespace quelltap::tool
