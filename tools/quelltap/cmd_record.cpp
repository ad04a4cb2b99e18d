// quelltap record --out DIR [--seconds N]: records every call on the real
// hardware until Ctrl-C, or for N seconds (Windows only), with the recording
// application of recorder_core.h. A message-only window receives the
// library's messages; a timer polls the lines.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "commands.h"
#include "pickup_start.h"
#include "quelltap/quelltap.h"
#include "recorder_core.h"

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

class WindowsHost : public RecorderHost {
 public:
  WindowsHost(std::string out_dir, uint32_t seconds)
      : seconds_(seconds), recorder_(*this, std::move(out_dir), /*append=*/true) {}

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
    if (line != nullptr) {
      std::printf("line %u: %s\n", line->global, text.c_str());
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
    window_ = CreateMessageWindow();
    if (window_ == nullptr) {
      std::fprintf(stderr, "quelltap record: cannot create the message window\n");
      return kExitFailed;
    }
    g_main_thread.store(GetCurrentThreadId());
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    bool from_pickup = false;
    if (StartLibraryFromPickup(&from_pickup) != 1) {
      char text[1024] = {};
      Kv_GetCardError(text);
      std::fprintf(stderr, "quelltap record: no card started (%s); waiting for a USB box\n", text);
    }
    Kv_RegisteAppMainWndHandle(window_);
    recorder_.Begin(NowMs(), from_pickup);
    std::fprintf(stderr, "quelltap record: %u card(s), %u lines; recording into %s (Ctrl-C ends)\n",
                 Kv_GetCardNumber(), Kv_GetLineIdNumber(0), recorder_.OutDir().c_str());
    SetTimer(window_, kPollTimer, kPollMs, nullptr);
    MessageLoop();
    // Calls in progress end with the program.
    recorder_.CloseAll();
    KillTimer(window_, kPollTimer);
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    DestroyWindow(window_);
    std::fprintf(stderr, "quelltap record: %u call(s) written to %s\n", recorder_.Written(),
                 recorder_.CallsPath().c_str());
    if (const std::string failure = recorder_.Failure(); !failure.empty()) {
      std::fprintf(stderr, "quelltap record: %s\n", failure.c_str());
      return kExitFailed;
    }
    return kExitOk;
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
        if (seconds_ != 0 && NowMs() - started >= uint64_t{seconds_} * 1000u) break;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  uint32_t seconds_;  // 0: until Ctrl-C
  Recorder recorder_;
  HWND window_ = nullptr;
};

int RunRecord(int argc, char** argv) {
  std::string out_dir;
  uint32_t seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || v == 0 || v > 86400u * 366u) {
        std::fprintf(stderr, "quelltap record: --seconds needs a whole number of seconds\n");
        return kExitUsage;
      }
      seconds = static_cast<uint32_t>(v);
    } else if (std::strncmp(argv[i], "--out=", 6) == 0) {
      out_dir = argv[i] + 6;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: quelltap record --out DIR [--seconds N]\n"
          "  records every call on the cards until Ctrl-C (or for N seconds);\n"
          "  writes DIR/calls.jsonl and the recordings. A DIR that holds an earlier\n"
          "  session is added to: calls.jsonl grows and call numbers go on after the\n"
          "  highest one there, so no earlier file is overwritten.\n"
          "  Recordings begin where the handset was lifted and keep the keys pressed\n"
          "  before the off-hook message (record_from_pickup, switched on here; a\n"
          "  CARD_SET.DAT with use_cfg=1 and record_from_pickup=0 turns it off).\n");
      return kExitOk;
    } else {
      std::fprintf(stderr, "quelltap record: unknown argument '%.80s'\n", argv[i]);
      return kExitUsage;
    }
  }
  if (out_dir.empty()) {
    std::fprintf(stderr, "usage: quelltap record --out DIR\n");
    return kExitUsage;
  }
  return WindowsHost(out_dir, seconds).Run();
}

const Registrar g_record{
    {"record", "record every call on the hardware until Ctrl-C (Windows)", RunRecord}};

}  // namespace
}  // namespace quelltap::tool

#endif  // _WIN32
