// quelltap record --out DIR [--seconds N]: records every call on the real
// hardware until Ctrl-C, or for N seconds (Windows only). A hidden window receives the library's messages:
// off-hook starts a record file, on-hook stops and converts it; caller ID is
// read while a line rings and the keys of a call are collected. One JSON
// object per call goes to DIR/calls.jsonl.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands.h"
#include "quelltap/quelltap.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNoDigit = 255;
constexpr UINT_PTR kPollTimer = 1;

std::atomic<bool> g_stop{false};
DWORD g_main_thread = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  g_stop.store(true);
  PostThreadMessageA(g_main_thread, WM_NULL, 0, 0);  // wakes the message loop
  return TRUE;
}

char DigitChar(uint32_t code) {
  static const char kKeys[] = "0123456789ABCD*#";
  return code < 16 ? kKeys[code] : '?';
}

struct Line {
  uint32_t global = 0;
  bool talking = false;
  bool have_cid = false;
  std::string date, number, name, digits, record, wav;
  DWORD start_tick = 0;
  time_t start_time = 0;
};

class Recorder {
 public:
  Recorder(std::string out_dir, uint32_t seconds) : out_dir_(std::move(out_dir)), seconds_(seconds) {}

  int Run() {
    std::error_code ec;
    fs::create_directories(out_dir_, ec);
    calls_ = std::fopen((fs::path(out_dir_) / "calls.jsonl").string().c_str(), "ab");
    if (calls_ == nullptr) {
      std::fprintf(stderr, "quelltap record: cannot write %s/calls.jsonl\n", out_dir_.c_str());
      return kExitFailed;
    }
    window_ = CreateMessageWindow();
    if (window_ == nullptr) {
      std::fprintf(stderr, "quelltap record: cannot create the message window\n");
      std::fclose(calls_);
      return kExitFailed;
    }
    g_main_thread = GetCurrentThreadId();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (Kv_InitialCard(0, 0, 0) != 1) {
      char error[1024] = {};
      Kv_GetCardError(error);
      std::fprintf(stderr, "quelltap record: no card started (%s); waiting for a USB box\n", error);
    }
    Kv_RegisteAppMainWndHandle(window_);
    std::fprintf(stderr, "quelltap record: %u card(s), %u lines; recording into %s (Ctrl-C ends)\n",
                 Kv_GetCardNumber(), Kv_GetLineIdNumber(0), out_dir_.c_str());
    SetTimer(window_, kPollTimer, 50, nullptr);
    const DWORD started = GetTickCount();

    MSG msg;
    while (!g_stop.load()) {
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      if (msg.hwnd == window_ && msg.message >= QT_MSG_OFF_HOOK && msg.message <= QT_MSG_USB_CHANGE) {
        OnMessage(msg.message, static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam));
        continue;
      }
      if (msg.hwnd == window_ && msg.message == WM_TIMER) {
        Poll();
        if (seconds_ != 0 && GetTickCount() - started >= seconds_ * 1000u) break;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }

    // Calls in progress end with the program.
    for (auto& [key, line] : lines_) OnHook(key.first, key.second, line);
    KillTimer(window_, kPollTimer);
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    DestroyWindow(window_);
    std::fclose(calls_);
    std::fprintf(stderr, "quelltap record: %u call(s) written to %s\n", calls_written_,
                 (fs::path(out_dir_) / "calls.jsonl").string().c_str());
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

  // Global line number of a card's local line: the lines of the cards before
  // it in table order come first.
  static uint32_t GlobalLine(uint32_t device, uint32_t local) {
    uint32_t before = 0;
    for (uint32_t n = 0; n < 16; ++n) {
      const uint32_t handle = KV_GetDevHandle(n);
      if (handle == QT_INVALID_HANDLE) break;
      if (handle == device) return before + local;
      before += Kv_GetLineIdNumber(handle);
    }
    return before + local;
  }

  Line& LineOf(uint32_t device, uint32_t local) {
    auto [it, added] = lines_.try_emplace({device, local});
    if (added) it->second.global = GlobalLine(device, local);
    return it->second;
  }

  void ReadCallerId(uint32_t device, uint32_t local, Line& l) {
    char date[96] = {}, number[520] = {}, name[96] = {};
    if (Kv_GetCidStr(device, local, date, number, name) != 1) return;
    l.have_cid = true;
    l.date = date;
    l.number = number;
    l.name = name;
    std::printf("line %u: caller %s %s\n", l.global, l.number.c_str(), l.name.c_str());
  }

  void CollectDigits(uint32_t device, uint32_t local, Line& l) {
    for (uint32_t d = Kv_GetDtmfStr(device, local); d != kNoDigit; d = Kv_GetDtmfStr(device, local)) {
      l.digits += DigitChar(d);
    }
  }

  void OffHook(uint32_t device, uint32_t local) {
    Line& l = LineOf(device, local);
    if (l.talking) return;
    ReadCallerId(device, local, l);  // a number sent as keys may be complete only now
    Kv_ReadyReceiveDtmf(device, local);
    l.talking = true;
    l.digits.clear();
    l.start_tick = GetTickCount();
    l.start_time = std::time(nullptr);
    char base[80];
    std::snprintf(base, sizeof base, "call-%04u-line%02u", ++call_number_, l.global);
    l.record = std::string(base) + ".rec";
    l.wav = std::string(base) + ".wav";
    const std::string path = (fs::path(out_dir_) / l.record).string();
    if (Kv_StartRecordFile(device, local, path.c_str()) == 1) {
      std::printf("line %u: off-hook, recording %s\n", l.global, l.record.c_str());
    } else {
      std::printf("line %u: off-hook, but %s cannot be created\n", l.global, path.c_str());
      l.record.clear();
    }
    std::fflush(stdout);
  }

  void OnHook(uint32_t device, uint32_t local, Line& l) {
    if (!l.talking) return;
    CollectDigits(device, local, l);
    Kv_StopRecordFile(device, local);
    double seconds = 0;
    std::string wav;
    if (!l.record.empty()) {
      const fs::path rec = fs::path(out_dir_) / l.record;
      const fs::path out = fs::path(out_dir_) / l.wav;
      std::error_code ec;
      const auto size = fs::file_size(rec, ec);
      if (!ec) seconds = static_cast<double>(size / 34) / 50.0;
      Kv_ConvertRecordFileToWavFile(rec.string().c_str(), out.string().c_str());
      if (fs::is_regular_file(out, ec)) wav = l.wav;
    }
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::localtime(&l.start_time));
    nlohmann::json j;
    j["line"] = l.global;
    j["device"] = device;
    j["date"] = l.have_cid ? l.date : "";
    j["number"] = l.have_cid ? l.number : "";
    j["name"] = l.have_cid ? l.name : "";
    j["digits"] = l.digits;
    j["record"] = l.record.empty() ? nlohmann::json(nullptr) : nlohmann::json(l.record);
    j["wav"] = wav.empty() ? nlohmann::json(nullptr) : nlohmann::json(wav);
    j["seconds"] = seconds;
    j["started"] = date;
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), calls_);
    std::fflush(calls_);
    ++calls_written_;
    std::printf("line %u: on-hook after %.2f s: %s\n", l.global, seconds,
                wav.empty() ? "dropped as silent" : wav.c_str());
    std::fflush(stdout);
    l = Line{l.global};
  }

  void OnMessage(uint32_t message, uint32_t wparam, uint32_t lparam) {
    switch (message) {
      case QT_MSG_OFF_HOOK:
        OffHook(lparam, wparam);
        break;
      case QT_MSG_ON_HOOK:
        OnHook(lparam, wparam, LineOf(lparam, wparam));
        break;
      case QT_MSG_USB_CHANGE:
        if (wparam == 3) {
          std::printf("usb box %u plugged in (%u lines)\n", lparam, Kv_GetLineIdNumber(lparam));
        } else if (wparam == 0) {
          for (auto& [key, line] : lines_) {
            if (key.first == lparam) OnHook(key.first, key.second, line);
          }
          std::printf("usb box %u unplugged\n", lparam);
          for (auto it = lines_.begin(); it != lines_.end();) {
            it = it->first.first == lparam ? lines_.erase(it) : std::next(it);
          }
        }
        // Global line numbers close up or grow with the card table.
        for (auto& [key, line] : lines_) line.global = GlobalLine(key.first, key.second);
        std::fflush(stdout);
        break;
      default:
        break;
    }
  }

  // Caller ID while idle lines ring, keys during calls.
  void Poll() {
    for (uint32_t n = 0; n < 16; ++n) {
      const uint32_t device = KV_GetDevHandle(n);
      if (device == QT_INVALID_HANDLE) break;
      const uint32_t lines = Kv_GetLineIdNumber(device);
      for (uint32_t local = 0; local < lines && local < 16; ++local) {
        Line& l = LineOf(device, local);
        if (l.talking) {
          CollectDigits(device, local, l);
        } else if (Kv_PhoneIsRing(device, local) == 1 || !l.have_cid) {
          ReadCallerId(device, local, l);
        }
      }
    }
  }

  std::string out_dir_;
  uint32_t seconds_;  // 0: until Ctrl-C
  FILE* calls_ = nullptr;
  HWND window_ = nullptr;
  std::map<std::pair<uint32_t, uint32_t>, Line> lines_;
  uint32_t call_number_ = 0;
  uint32_t calls_written_ = 0;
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
      std::printf("usage: quelltap record --out DIR [--seconds N]\n"
                  "  records every call on the cards until Ctrl-C (or for N seconds);\n"
                  "  writes DIR/calls.jsonl and the recordings\n");
      return kExitOk;
    } else {
      std::fprintf(stderr, "quelltap record: unknown argument '%s'\n", argv[i]);
      return kExitUsage;
    }
  }
  if (out_dir.empty()) {
    std::fprintf(stderr, "usage: quelltap record --out DIR\n");
    return kExitUsage;
  }
  return Recorder(out_dir, seconds).Run();
}

const Registrar g_record{{"record", "record every call on the hardware until Ctrl-C (Windows)", RunRecord}};

}  // namespace
}  // namespace quelltap::tool

#endif  // _WIN32
