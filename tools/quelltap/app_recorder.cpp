#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include "app_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "sim/runner.h"
#include "sim/speech.h"
#include "sim/wav_io.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uint32_t kNoDigit = 255;
constexpr uint32_t kPollMs = 20;
// An unanswered call is over when its line has not rung for this long.
constexpr uint64_t kMissedAfterMs = 8000;
// Simulated time the recorder keeps running after the scenario's last action.
constexpr uint64_t kTailMs = 2000;
// Give up waiting for lines to settle this long after the last action.
constexpr uint64_t kGiveUpMs = 30000;
constexpr size_t kRecentEvents = 6;
// A caller ID older than this when the handset is lifted is not this call's.
constexpr uint64_t kCallerIdValidMs = 20000;

char DigitChar(uint32_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code == 14) return '*';
  if (code == 15) return '#';
  return '?';
}

void QT_CALL LogToFile(const char* text, uint32_t length, void* context) {
  if (context != nullptr) std::fwrite(text, 1, length, static_cast<FILE*>(context));
}

struct Card {
  uint32_t handle;
  uint32_t lines;
};

enum class State { kIdle, kRinging, kTalking };

struct Line {
  uint32_t handle = 0;
  uint32_t local = 0;
  uint32_t global = 0;
  State state = State::kIdle;
  bool ring_now = false;
  uint32_t rings = 0;
  uint64_t first_ring_ms = 0;
  uint64_t last_ring_ms = 0;
  bool have_cid = false;
  uint64_t cid_ms = 0;
  std::string date, number, name;
  uint32_t call = 0;
  uint64_t start_ms = 0;
  std::string record, wav, digits;
};

class Recorder {
 public:
  Recorder(const RecorderOptions& options, simworld::ScenarioRunner& runner)
      : options_(options), runner_(runner) {}
  int Run();

 private:
  double Seconds() const {
    return static_cast<double>(QSim_NowMs() - runner_.StartMs()) / 1000.0;
  }
  void RefreshCards();
  Line& LineOf(uint32_t handle, uint32_t local);
  void Event(const Line* line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void OnMessage(uint32_t message, uint32_t wparam, uint32_t lparam);
  void OffHook(Line& l);
  void OnHook(Line& l, bool unplugged);
  void Poll();
  void ReadCallerId(Line& l);
  void Missed(Line& l);
  void WriteEntry(const Line& l, bool answered, const std::string& record,
                  const std::string& wav, double seconds, bool unplugged);
  void Draw(bool final_draw);
  bool Busy() const;

  const RecorderOptions& options_;
  simworld::ScenarioRunner& runner_;
  std::vector<Card> cards_;
  std::map<std::pair<uint32_t, uint32_t>, Line> lines_;
  FILE* calls_ = nullptr;
  uint32_t next_call_ = 1;
  uint32_t recorded_ = 0, dropped_ = 0, missed_ = 0;
  std::deque<std::string> recent_;
  int drawn_rows_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

void Recorder::RefreshCards() {
  cards_.clear();
  for (uint32_t n = 0; n < 16; ++n) {
    const uint32_t handle = KV_GetDevHandle(n);
    if (handle == QT_INVALID_HANDLE) break;
    cards_.push_back(Card{handle, Kv_GetLineIdNumber(handle)});
  }
  // Global numbers follow the cards in table order; they move when a box goes.
  uint32_t base = 0;
  for (const Card& c : cards_) {
    for (uint32_t i = 0; i < c.lines; ++i) LineOf(c.handle, i).global = base + i;
    base += c.lines;
  }
}

Line& Recorder::LineOf(uint32_t handle, uint32_t local) {
  auto [it, fresh] = lines_.try_emplace({handle, local});
  if (fresh) {
    it->second.handle = handle;
    it->second.local = local;
    uint32_t base = 0;
    for (const Card& c : cards_) {
      if (c.handle == handle) it->second.global = base + local;
      base += c.lines;
    }
  }
  return it->second;
}

void Recorder::Event(const Line* line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char stamped[600];
  if (line != nullptr) {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] line %2u: %s", Seconds(), line->global, text);
  } else {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] %s", Seconds(), text);
  }
  if (options_.quiet) return;
  if (options_.live_table) {
    recent_.push_back(stamped);
    while (recent_.size() > kRecentEvents) recent_.pop_front();
  } else {
    std::printf("%s\n", stamped);
    std::fflush(stdout);
  }
}

void Recorder::ReadCallerId(Line& l) {
  char date[96] = {}, number[520] = {}, name[96] = {};
  if (Kv_GetCidStr(l.handle, l.local, date, number, name) != 1) return;
  l.have_cid = true;
  l.cid_ms = QSim_NowMs();
  l.date = date;
  l.number = number;
  l.name = name;
  Event(&l, "caller %s%s%s%s%s", l.number.empty() ? "(no number)" : l.number.c_str(),
        l.name.empty() ? "" : " ", l.name.c_str(), l.date.empty() ? "" : ", date ",
        l.date.c_str());
}

void Recorder::OffHook(Line& l) {
  if (l.state == State::kTalking) return;
  // A caller number sent as keys may be complete only now.
  ReadCallerId(l);
  // A caller ID belongs to the call only if it came with its rings.
  if (l.have_cid && QSim_NowMs() - l.cid_ms > kCallerIdValidMs) l.have_cid = false;
  Kv_ReadyReceiveDtmf(l.handle, l.local);
  l.state = State::kTalking;
  l.call = next_call_++;
  l.start_ms = QSim_NowMs();
  l.digits.clear();
  char base[64];
  std::snprintf(base, sizeof base, "call-%03u-line%02u", l.call, l.global);
  l.record = std::string(base) + ".rec";
  l.wav = std::string(base) + ".wav";
  const std::string path = (fs::path(options_.out_dir) / l.record).string();
  if (Kv_StartRecordFile(l.handle, l.local, path.c_str()) == 1) {
    Event(&l, "off-hook, recording %s", l.record.c_str());
  } else {
    Event(&l, "off-hook, but %s cannot be created", path.c_str());
    l.record.clear();
  }
}

void Recorder::OnHook(Line& l, bool unplugged) {
  if (l.state != State::kTalking) return;
  for (uint32_t d = Kv_GetDtmfStr(l.handle, l.local); d != kNoDigit;
       d = Kv_GetDtmfStr(l.handle, l.local)) {
    l.digits += DigitChar(d);
  }
  Kv_StopRecordFile(l.handle, l.local);
  double seconds = 0;
  std::string wav;
  const char* how = unplugged ? "unplugged" : "on-hook";
  if (l.record.empty()) {
    Event(&l, "%s: not recorded", how);
  } else {
    const fs::path rec = fs::path(options_.out_dir) / l.record;
    const fs::path out = fs::path(options_.out_dir) / l.wav;
    std::error_code ec;
    const auto size = fs::file_size(rec, ec);
    if (!ec) seconds = static_cast<double>(size / 34) / 50.0;
    Kv_ConvertRecordFileToWavFile(rec.string().c_str(), out.string().c_str());
    if (fs::is_regular_file(out, ec)) {
      wav = l.wav;
      ++recorded_;
      Event(&l, "%s after %.2f s: %s", how, seconds, wav.c_str());
    } else if (fs::is_regular_file(rec, ec)) {
      // Conversion is switched off (record_file_format in CARD_SET.DAT).
      ++recorded_;
      Event(&l, "%s after %.2f s: kept %s", how, seconds, l.record.c_str());
    } else {
      ++dropped_;
      Event(&l, "%s after %.2f s: dropped as silent", how, seconds);
    }
  }
  WriteEntry(l, true, l.record, wav, seconds, unplugged);
  l.state = State::kIdle;
  l.have_cid = false;
  l.rings = 0;
  l.ring_now = false;
}

void Recorder::Missed(Line& l) {
  ++missed_;
  l.call = next_call_++;
  l.start_ms = l.first_ring_ms;
  l.digits.clear();
  Event(&l, "missed call after %u ring%s", l.rings, l.rings == 1 ? "" : "s");
  WriteEntry(l, false, "", "", 0, false);
  l.state = State::kIdle;
  l.have_cid = false;
  l.rings = 0;
}

void Recorder::WriteEntry(const Line& l, bool answered, const std::string& record,
                          const std::string& wav, double seconds, bool unplugged) {
  Json j;
  j["call"] = l.call;
  j["line"] = l.global;
  j["device"] = l.handle;
  j["local_line"] = l.local;
  j["start"] = std::round(static_cast<double>(l.start_ms - runner_.StartMs()) / 10.0) / 100.0;
  j["answered"] = answered;
  j["rings"] = l.rings;
  j["date"] = l.have_cid ? l.date : "";
  j["number"] = l.have_cid ? l.number : "";
  j["name"] = l.have_cid ? l.name : "";
  j["digits"] = l.digits;
  j["record"] = record.empty() ? Json(nullptr) : Json(record);
  j["wav"] = wav.empty() ? Json(nullptr) : Json(wav);
  j["seconds"] = seconds;
  if (unplugged) j["unplugged"] = true;
  std::fprintf(calls_, "%s\n", j.dump().c_str());
  std::fflush(calls_);
}

void Recorder::OnMessage(uint32_t message, uint32_t wparam, uint32_t lparam) {
  switch (message) {
    case QT_MSG_OFF_HOOK:
      OffHook(LineOf(lparam, wparam));
      break;
    case QT_MSG_ON_HOOK:
      OnHook(LineOf(lparam, wparam), false);
      break;
    case QT_MSG_USB_CHANGE:
      if (wparam == 3) {
        RefreshCards();
        Event(nullptr, "usb box %u plugged in (%u lines)", lparam, Kv_GetLineIdNumber(lparam));
      } else if (wparam == 0) {
        // The box's calls end where they are.
        for (auto& [key, l] : lines_) {
          if (key.first == lparam) OnHook(l, true);
        }
        Event(nullptr, "usb box %u unplugged", lparam);
        for (auto it = lines_.begin(); it != lines_.end();) {
          it = it->first.first == lparam ? lines_.erase(it) : std::next(it);
        }
        RefreshCards();
      }
      break;
    default:
      break;
  }
}

void Recorder::Poll() {
  const uint64_t now = QSim_NowMs();
  for (const Card& c : cards_) {
    for (uint32_t i = 0; i < c.lines; ++i) {
      Line& l = LineOf(c.handle, i);
      if (l.state == State::kTalking) {
        for (uint32_t d = Kv_GetDtmfStr(l.handle, l.local); d != kNoDigit;
             d = Kv_GetDtmfStr(l.handle, l.local)) {
          l.digits += DigitChar(d);
          Event(&l, "key %c", DigitChar(d));
        }
        continue;
      }
      const bool ringing = Kv_PhoneIsRing(l.handle, l.local) == 1;
      if (ringing) {
        if (!l.ring_now) {
          if (l.state == State::kIdle) {
            l.state = State::kRinging;
            l.first_ring_ms = now;
            l.rings = 0;
          }
          ++l.rings;
          Event(&l, "ring %u", l.rings);
        }
        l.last_ring_ms = now;
      }
      l.ring_now = ringing;
      ReadCallerId(l);
      if (l.state == State::kRinging && now - l.last_ring_ms > kMissedAfterMs) Missed(l);
    }
  }
}

bool Recorder::Busy() const {
  for (const auto& [key, l] : lines_) {
    if (l.state != State::kIdle) return true;
  }
  return false;
}

void Recorder::Draw(bool final_draw) {
  if (!options_.live_table || options_.quiet) return;
  const auto real_now = std::chrono::steady_clock::now();
  if (!final_draw && real_now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = real_now;
  std::string out;
  if (drawn_rows_ > 0) out += "\x1b[" + std::to_string(drawn_rows_) + "F";
  int rows = 0;
  auto row = [&](const std::string& text) {
    out += text + "\x1b[K\n";
    ++rows;
  };
  char buf[256];
  std::snprintf(buf, sizeof buf, "quelltap  %7.2f s simulated   %u recorded, %u dropped, %u missed",
                Seconds(), recorded_, dropped_, missed_);
  row(buf);
  row("line  state     level        caller                          digits        rec");
  for (const auto& [key, l] : lines_) {
    const char* state = l.state == State::kTalking ? "talking" : l.state == State::kRinging
                                                                    ? (l.ring_now ? "RINGING" : "ringing")
                                                                    : "idle";
    const uint32_t level = Kv_GetVoiceActive(l.handle, l.local);
    std::string bar;
    for (uint32_t step = 150; bar.size() < 10; step = step * 3 / 2) bar += level > step ? '#' : '.';
    std::string caller = l.have_cid ? l.number + (l.name.empty() ? "" : " " + l.name) : "";
    if (caller.size() > 30) caller.resize(30);
    const double rec = l.state == State::kTalking
                           ? static_cast<double>(QSim_NowMs() - l.start_ms) / 1000.0
                           : 0.0;
    std::string digits = l.state == State::kTalking ? l.digits : "";
    if (digits.size() > 12) digits = digits.substr(digits.size() - 12);
    char rec_text[16] = "";
    if (l.state == State::kTalking) std::snprintf(rec_text, sizeof rec_text, "%6.1f s", rec);
    std::snprintf(buf, sizeof buf, "%4u  %-8s  [%s]  %-30s  %-12s  %s", l.global, state,
                  bar.c_str(), caller.c_str(), digits.c_str(), rec_text);
    row(buf);
  }
  row("");
  for (size_t i = 0; i < kRecentEvents; ++i) row(i < recent_.size() ? recent_[i] : "");
  // Rows of a previous, longer table are cleared.
  for (int extra = rows; extra < drawn_rows_; ++extra) out += "\x1b[K\n";
  drawn_rows_ = std::max(rows, drawn_rows_);
  if (rows < drawn_rows_) out += "\x1b[" + std::to_string(drawn_rows_ - rows) + "F";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

int Recorder::Run() {
  std::error_code ec;
  fs::create_directories(options_.out_dir, ec);
  const std::string calls_path = (fs::path(options_.out_dir) / "calls.jsonl").string();
  calls_ = std::fopen(calls_path.c_str(), "w");
  if (calls_ == nullptr) {
    std::fprintf(stderr, "quelltap: cannot write %s\n", calls_path.c_str());
    return kExitFailed;
  }
  const std::string log_path = (fs::path(options_.out_dir) / "library.log").string();
  FILE* log = std::fopen(log_path.c_str(), "w");
  QSim_SetLogSink(&LogToFile, log);
  QSim_SetSpeed(options_.speed);

  int result = kExitOk;
  try {
    runner_.AddDevices();
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap: %s\n", e.what());
    result = kExitUsage;
  }
  if (result != kExitOk) {
    // Nothing was started.
  } else if (Kv_InitialCard(0, 0, 0) != 1) {
    char error[1024] = {};
    Kv_GetCardError(error);
    std::fprintf(stderr, "quelltap: the library found no working card: %s\n", error);
    result = kExitFailed;
  } else {
    void* window = QSim_CreateWindow();
    Kv_RegisteAppMainWndHandle(window);
    RefreshCards();
    runner_.Start();
    while (runner_.StartMs() == 0 && !runner_.Finished()) QSim_SleepMs(1);
    Event(nullptr, "%u card(s), %u lines; recording into %s", Kv_GetCardNumber(),
          Kv_GetLineIdNumber(0), options_.out_dir.c_str());
    const uint64_t end_ms = runner_.StartMs() + static_cast<uint64_t>(runner_.EndSeconds() * 1000);
    uint64_t next_poll = QSim_NowMs();
    for (;;) {
      uint32_t message = 0, wparam = 0, lparam = 0;
      const uint64_t now = QSim_NowMs();
      const uint32_t wait = next_poll > now ? static_cast<uint32_t>(next_poll - now) : 0;
      if (QSim_GetMessage(window, wait, &message, &wparam, &lparam) == 1) {
        OnMessage(message, wparam, lparam);
        continue;
      }
      if (QSim_NowMs() < next_poll) continue;
      next_poll = QSim_NowMs() + kPollMs;
      Poll();
      Draw(false);
      const uint64_t t = QSim_NowMs();
      if (runner_.Finished() && t >= end_ms + kTailMs && (!Busy() || t >= end_ms + kGiveUpMs)) {
        break;
      }
    }
    // Calls still open at the end are closed as they are.
    for (auto& [key, l] : lines_) OnHook(l, false);
    Draw(true);
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    runner_.Join();
    QSim_DestroyWindow(window);
  }
  QSim_SetLogSink(nullptr, nullptr);
  if (log != nullptr) std::fclose(log);
  std::fclose(calls_);
  if (result == kExitOk) {
    std::printf("%u call(s): %u recorded, %u dropped as silent, %u missed; see %s\n",
                recorded_ + dropped_ + missed_, recorded_, dropped_, missed_, calls_path.c_str());
  }
  return result;
}

}  // namespace

int ParseRecorderOptions(CLI::App& app, int argc, char** argv, RecorderOptions& options) {
  bool no_table = false;
  app.add_option("--out", options.out_dir, "directory for calls.jsonl and the recordings")
      ->capture_default_str();
  app.add_option("--speed", options.speed, "simulated seconds per real second (0: no waiting)")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_flag("--quiet", options.quiet, "print only the summary");
  app.add_flag("--no-table", no_table, "one line per event even on a terminal");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  const char* term = std::getenv("TERM");
  options.live_table = !no_table && isatty(STDOUT_FILENO) == 1 && term != nullptr &&
                       std::string(term) != "dumb";
  return -1;
}

int RunRecorder(const simworld::Scenario& scenario, const RecorderOptions& options) {
  try {
    simworld::ScenarioRunner runner(scenario);
    Recorder recorder(options, runner);
    return recorder.Run();
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap: %s\n", e.what());
    return kExitUsage;
  } catch (const simworld::SpeechMissing& e) {
    std::fprintf(stderr, "quelltap: %s\n", e.what());
    return kExitFailed;
  } catch (const simworld::WavError& e) {
    std::fprintf(stderr, "quelltap: %s\n", e.what());
    return kExitUsage;
  }
}

}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
