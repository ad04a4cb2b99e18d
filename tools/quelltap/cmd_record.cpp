// quelltap record --out DIR [--seconds N]: records every call on the real
// hardware until Ctrl-C, or for N seconds (Windows only), with the recording
// application of recorder_core.h. A message-only window receives the
// library's messages; a timer polls the lines. Elsewhere the command says
// where it runs and what to use instead.
#include "commands.h"

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "pickup_start.h"
#include "quelltap/quelltap.h"
#include "recorder_core.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 50;

std::atomic<bool> g_stop{false};
std::atomic<DWORD> g_main_thread{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  g_stop.store(true);
  PostThreadMessageA(g_main_thread.load(), WM_NULL, 0, 0);  // wakes the message loop
  return TRUE;
}

// The system's text for a Win32 error code, on one line.
std::string SystemMessage(DWORD code) {
  char text[512] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string out(text, n);
  for (char& c : out) c = (c == '\r' || c == '\n') ? ' ' : c;
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

// Why a chip library cannot be loaded the way the library loads it (by name,
// in the system's search order), "" when it can.
std::string LoadProblem(const char* file) {
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE module = LoadLibraryA(file);
  const DWORD error = GetLastError();
  SetErrorMode(old_mode);
  if (module != nullptr) {
    FreeLibrary(module);
    return "";
  }
  return SystemMessage(error);
}

// The folders a library loaded by name is looked for in, in that order.
std::string SearchedFolders() {
  char program[MAX_PATH] = "", system[MAX_PATH] = "", windows[MAX_PATH] = "",
       current[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  GetWindowsDirectoryA(windows, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, current);
  std::string program_dir = program;
  if (const size_t slash = program_dir.find_last_of("\\/"); slash != std::string::npos) {
    program_dir.resize(slash);
  }
  return "the program's folder (" + program_dir + "), " + system + ", " + windows +
         ", the current folder (" + current + ") and the folders on PATH";
}

struct RecordOptions {
  std::string out_dir;
  uint32_t seconds = 0;  // 0: until Ctrl-C
  bool quiet = false;    // no event lines
  bool verbose = false;  // the library's lines on stderr too
};

class WindowsHost : public RecorderHost {
 public:
  explicit WindowsHost(const RecordOptions& options)
      : options_(options), recorder_(*this, options.out_dir, /*append=*/true) {}

  uint64_t NowMs() override { return GetTickCount64(); }

  std::string CalendarNow() override {
    const time_t now = std::time(nullptr);
    char text[32] = "";
    if (const tm* local = std::localtime(&now)) {
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", local);
    }
    return text;
  }

  void Event(const RecLine* line, const std::string& text) override {
    if (options_.quiet) return;
    if (line != nullptr) {
      std::printf("line %u: %s\n", line->Number(), text.c_str());
    } else {
      std::printf("%s\n", text.c_str());
    }
    std::fflush(stdout);
  }

  int Run() {
    if (const auto problem = CheckOutputDir(recorder_.OutDir(), true)) {
      std::fprintf(stderr, "quelltap record: %s\n", problem->message.c_str());
      return problem->exit_code;
    }
    std::string error;
    if (!recorder_.Open(&error)) {
      std::fprintf(stderr, "quelltap record: %s\n", error.c_str());
      return kExitFailed;
    }
    // The library's own lines go to the session's library.log, not among ours.
    const std::string log_path =
        (std::filesystem::path(recorder_.OutDir()) / "library.log").string();
    FILE* log = std::fopen(log_path.c_str(), "ab");
    LogLibraryTo(log, options_.verbose);
    const int result = Record();
    LogLibraryTo(nullptr, options_.verbose);
    if (log != nullptr) std::fclose(log);
    return result;
  }

 private:
  int Record() {
    window_ = CreateMessageWindow();
    if (window_ == nullptr) {
      std::fprintf(stderr, "quelltap record: cannot create the message window: %s\n",
                   SystemMessage(GetLastError()).c_str());
      return kExitFailed;
    }
    g_main_thread.store(GetCurrentThreadId());
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    bool from_pickup = false;
    if (StartLibraryFromPickup(&from_pickup) != 1 && !ShouldWait()) {
      Kv_ReleaseCard();
      DestroyWindow(window_);
      return kExitFailed;
    }
    Kv_RegisteAppMainWndHandle(window_);
    recorder_.Begin(NowMs(), from_pickup);
    if (!options_.quiet) {
      std::fprintf(stderr,
                   "quelltap record: %u card(s), %u lines; recording into %s (Ctrl-C ends)\n",
                   Kv_GetCardNumber(), Kv_GetLineIdNumber(0), recorder_.OutDir().c_str());
    }
    SetTimer(window_, kPollTimer, kPollMs, nullptr);
    MessageLoop();
    // Calls in progress end with the program.
    recorder_.CloseAll();
    KillTimer(window_, kPollTimer);
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    DestroyWindow(window_);
    std::printf("%u call(s) written to %s\n", recorder_.Written(), recorder_.CallsPath().c_str());
    std::fflush(stdout);
    if (const std::string failure = recorder_.Failure(); !failure.empty()) {
      std::fprintf(stderr, "quelltap record: %s\n", failure.c_str());
      return kExitFailed;
    }
    return kExitOk;
  }

  // No card started. Waiting makes sense only when the USB library loaded:
  // then a box plugged in later is taken up. Without it nothing can ever be
  // found, and the user learns which library is missing and where it was
  // looked for.
  bool ShouldWait() {
    const std::string usb = LoadProblem("CH375DLL.DLL");
    const std::string pci = LoadProblem("CH365DLL.DLL");
    if (usb.empty()) {
      if (!options_.quiet) {
        std::fprintf(stderr, "quelltap record: no box or card found; waiting for a USB box%s%s%s\n",
                     pci.empty() ? "" : " (CH365DLL.DLL for PCI cards cannot be loaded: ",
                     pci.c_str(), pci.empty() ? "" : ")");
      }
      return true;
    }
    if (pci.empty()) {
      std::fprintf(stderr,
                   "quelltap record: CH375DLL.DLL (USB boxes) cannot be loaded: %s; and "
                   "CH365DLL.DLL found no PCI card\n",
                   usb.c_str());
    } else if (usb == pci) {
      std::fprintf(stderr,
                   "quelltap record: CH375DLL.DLL (USB boxes) and CH365DLL.DLL (PCI cards) "
                   "cannot be loaded: %s\n",
                   usb.c_str());
    } else {
      std::fprintf(stderr,
                   "quelltap record: CH375DLL.DLL (USB boxes) cannot be loaded: %s; "
                   "CH365DLL.DLL (PCI cards) cannot be loaded: %s\n",
                   usb.c_str(), pci.c_str());
    }
    std::fprintf(stderr,
                 "quelltap record: looked for in %s; put the chip libraries that came with the "
                 "hardware next to quelltap.exe\n",
                 SearchedFolders().c_str());
    return false;
  }

 private:
  static HWND CreateMessageWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QuelltapRecordWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "quelltap record", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, wc.hInstance, nullptr);
  }

  // The library's messages as they come, a poll of every line on each timer
  // tick, until Ctrl-C or the time given.
  void MessageLoop() {
    const uint64_t started = NowMs();
    MSG msg;
    while (!g_stop.load()) {
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      if (msg.hwnd == window_ && msg.message >= QT_MSG_OFF_HOOK &&
          msg.message <= QT_MSG_USB_CHANGE) {
        recorder_.OnMessage(msg.message, static_cast<uint32_t>(msg.wParam),
                            static_cast<uint32_t>(msg.lParam));
        continue;
      }
      if (msg.hwnd == window_ && msg.message == WM_TIMER) {
        recorder_.Poll();
        if (options_.seconds != 0 && NowMs() - started >= uint64_t{options_.seconds} * 1000u) break;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  const RecordOptions& options_;
  Recorder recorder_;
  HWND window_ = nullptr;
};

int RunRecord(int argc, char** argv) {
  RecordOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      options.out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || v == 0 || v > 86400u * 366u) {
        std::fprintf(stderr, "quelltap record: --seconds needs a whole number of seconds\n");
        return kExitUsage;
      }
      options.seconds = static_cast<uint32_t>(v);
    } else if (std::strncmp(argv[i], "--out=", 6) == 0) {
      options.out_dir = argv[i] + 6;
    } else if (std::strcmp(argv[i], "-q") == 0 || std::strcmp(argv[i], "--quiet") == 0) {
      options.quiet = true;
    } else if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
      options.verbose = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: quelltap record --out DIR [--seconds N] [-q] [-v]\n"
          "  records every call on the cards until Ctrl-C (or for N seconds);\n"
          "  writes DIR/calls.jsonl, the recordings and DIR/library.log. A DIR that\n"
          "  holds an earlier session is added to: calls.jsonl grows and call numbers\n"
          "  go on after the highest one there, so no earlier file is overwritten.\n"
          "  Recordings begin where the handset was lifted and keep the keys pressed\n"
          "  before the off-hook message (record_from_pickup, switched on here; a\n"
          "  CARD_SET.DAT with use_cfg=1 and record_from_pickup=0 turns it off).\n"
          "  -q, --quiet    no line per event\n"
          "  -v, --verbose  the library's diagnostic lines on stderr too\n");
      return kExitOk;
    } else {
      std::fprintf(stderr, "quelltap record: unknown argument '%.80s'\n", argv[i]);
      return kExitUsage;
    }
  }
  if (options.out_dir.empty()) {
    std::fprintf(stderr, "usage: quelltap record --out DIR\n");
    return kExitUsage;
  }
  return WindowsHost(options).Run();
}

const Registrar g_record{
    {"record", "record every call on the hardware until Ctrl-C (Windows)", RunRecord}};

}  // namespace
}  // namespace quelltap::tool

#else  // not Windows

#include <cstdio>
#include <cstring>

namespace quelltap::tool {
namespace {

constexpr const char* kElsewhere =
    "quelltap record: drives real recording hardware (USB boxes, PCI cards) through the chip "
    "libraries CH375DLL.DLL and CH365DLL.DLL, so it runs on Windows only (quelltap.exe); here, "
    "record on simulated hardware with 'quelltap run SCENARIO.json' (or 'quelltap demo')\n";

int RunRecordElsewhere(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kElsewhere, stdout);
      return kExitOk;
    }
  }
  std::fputs(kElsewhere, stderr);
  return kExitUsage;
}

const Registrar g_record{
    {"record", "record every call on the hardware (Windows only; see run)", RunRecordElsewhere}};

}  // namespace
}  // namespace quelltap::tool

#endif  // _WIN32
