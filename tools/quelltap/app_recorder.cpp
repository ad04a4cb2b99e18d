#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include "app_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.h"
#include "pickup_start.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "recorder_core.h"
#include "sim/runner.h"
#include "sim/speech.h"
#include "sim/wav_io.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPollMs = 20;
// Simulated time the recorder keeps running after the scenario's last action.
constexpr uint64_t kTailMs = 2000;
// Give up waiting for lines to settle this long after the last action.
constexpr uint64_t kGiveUpMs = 30000;
constexpr size_t kRecentEvents = 6;

void QT_CALL LogToFile(const char* text, uint32_t length, void* context) {
  if (context != nullptr) std::fwrite(text, 1, length, static_cast<FILE*>(context));
}

const char* KindName(simworld::DeviceKind kind) {
  switch (kind) {
    case simworld::DeviceKind::kUsb: return "usb box";
    case simworld::DeviceKind::kZq5810: return "zq5810 card";
    case simworld::DeviceKind::kAdc: return "adc card";
  }
  return "device";
}

// The library takes up PCI cards only when no USB box answers at start-up,
// and follows plugging only when it runs without PCI cards: calls on the
// devices it never takes up cannot be recorded, so such a scenario is
// refused rather than reported as if those calls had not been made.
void CheckEveryDeviceIsTakenUp(const simworld::Scenario& s) {
  std::optional<size_t> usb, pci;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    auto& first = s.devices[i].kind == simworld::DeviceKind::kUsb ? usb : pci;
    if (!first) first = i;
  }
  if (usb && pci) {
    throw simworld::ScenarioError(
        "devices[" + std::to_string(*pci) + "]",
        std::string("the library never starts this ") + KindName(s.devices[*pci].kind) +
            ": it takes up PCI cards only when no USB box answers, and devices[" +
            std::to_string(*usb) +
            "] is a usb box; play USB boxes and PCI cards in "
            "separate scenarios");
  }
  if (!pci) return;
  for (const simworld::EventPlan& e : s.events) {
    if (!e.plug) continue;
    char at[32];
    std::snprintf(at, sizeof at, "%g", e.at);
    throw simworld::ScenarioError(
        "events", std::string("the usb box plugged in at ") + at +
                      " s is never taken up: the library follows plugging only when it "
                      "runs without PCI cards");
  }
}

// The simulated-hardware host: the simulated clock, a simulated window and
// either one line per event or a table redrawn in place.
class SimHost : public RecorderHost {
 public:
  SimHost(const RecorderOptions& options, simworld::ScenarioRunner& runner)
      : options_(options), runner_(runner), recorder_(*this, options.out_dir, options.append) {}
  int Run();

  uint64_t NowMs() override { return QSim_NowMs(); }
  void Event(const RecLine* line, const std::string& text) override;

 private:
  double Seconds() const { return static_cast<double>(QSim_NowMs() - runner_.StartMs()) / 1000.0; }
  void Draw(bool final_draw);
  int Record(void* window);

  const RecorderOptions& options_;
  simworld::ScenarioRunner& runner_;
  Recorder recorder_;
  bool from_pickup_ = false;  // record_from_pickup is on
  std::deque<std::string> recent_;
  int drawn_rows_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

void SimHost::Event(const RecLine* line, const std::string& text) {
  if (options_.quiet) return;
  char stamped[600];
  if (line != nullptr) {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] line %2u: %s", Seconds(), line->global,
                  text.c_str());
  } else {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] %s", Seconds(), text.c_str());
  }
  if (options_.live_table) {
    recent_.push_back(stamped);
    while (recent_.size() > kRecentEvents) recent_.pop_front();
  } else {
    std::printf("%s\n", stamped);
    std::fflush(stdout);
  }
}

void SimHost::Draw(bool final_draw) {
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
                Seconds(), recorder_.Recorded(), recorder_.Dropped(), recorder_.Missed());
  row(buf);
  row("line  state     level        caller                          digits        rec");
  for (const auto& [key, l] : recorder_.Lines()) {
    const bool talking = l.state == LineState::kTalking;
    const char* state = talking                          ? "talking"
                        : l.state == LineState::kRinging ? (l.ring_now ? "RINGING" : "ringing")
                                                         : "idle";
    const uint32_t level = Kv_GetVoiceActive(l.api_device, l.api_line);
    std::string bar;
    for (uint32_t step = 150; bar.size() < 10; step = step * 3 / 2) bar += level > step ? '#' : '.';
    std::string caller = l.have_cid ? l.number + (l.name.empty() ? "" : " " + l.name) : "";
    if (caller.size() > 30) caller.resize(30);
    std::string digits = talking ? l.digits : "";
    if (digits.size() > 12) digits = digits.substr(digits.size() - 12);
    char rec_text[16] = "";
    if (talking) {
      std::snprintf(rec_text, sizeof rec_text, "%6.1f s",
                    static_cast<double>(QSim_NowMs() - l.start_ms) / 1000.0);
    }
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

// The message loop: the library's messages as they come, a poll of every
// line each 20 ms of simulated time.
int SimHost::Record(void* window) {
  Kv_RegisteAppMainWndHandle(window);
  runner_.Start();
  while (runner_.StartMs() == 0 && !runner_.Finished()) QSim_SleepMs(1);
  recorder_.Begin(runner_.StartMs(), from_pickup_);
  Event(nullptr, std::to_string(Kv_GetCardNumber()) + " card(s), " +
                     std::to_string(Kv_GetLineIdNumber(0)) + " lines; recording into " +
                     options_.out_dir);
  const uint64_t end_ms = runner_.StartMs() + static_cast<uint64_t>(runner_.EndSeconds() * 1000);
  uint64_t next_poll = QSim_NowMs();
  for (;;) {
    uint32_t message = 0, wparam = 0, lparam = 0;
    const uint64_t now = QSim_NowMs();
    const uint32_t wait = next_poll > now ? static_cast<uint32_t>(next_poll - now) : 0;
    if (QSim_GetMessage(window, wait, &message, &wparam, &lparam) == 1) {
      recorder_.OnMessage(message, wparam, lparam);
      continue;
    }
    if (QSim_NowMs() < next_poll) continue;
    next_poll = QSim_NowMs() + kPollMs;
    recorder_.Poll();
    Draw(false);
    const uint64_t t = QSim_NowMs();
    if (runner_.Finished() && t >= end_ms + kTailMs &&
        (!recorder_.Busy() || t >= end_ms + kGiveUpMs)) {
      break;
    }
  }
  // Calls still open at the end are closed as they are.
  recorder_.CloseAll();
  Draw(true);
  Kv_RegisteAppMainWndHandle(nullptr);
  return kExitOk;
}

int SimHost::Run() {
  runner_.AddDevices();
  std::string error;
  if (!recorder_.Open(&error)) {
    std::fprintf(stderr, "quelltap: %s\n", error.c_str());
    return kExitFailed;
  }
  const std::string log_path = (fs::path(options_.out_dir) / "library.log").string();
  FILE* log = std::fopen(log_path.c_str(), options_.append ? "a" : "w");
  QSim_SetLogSink(&LogToFile, log);
  QSim_SetSpeed(options_.speed);

  int result = kExitOk;
  if (StartLibraryFromPickup(&from_pickup_) != 1) {
    char text[1024] = {};
    Kv_GetCardError(text);
    std::fprintf(stderr, "quelltap: the library found no working card: %s\n", text);
    result = kExitFailed;
  } else {
    void* window = QSim_CreateWindow();
    result = Record(window);
    Kv_ReleaseCard();
    runner_.Join();
    QSim_DestroyWindow(window);
  }
  QSim_SetLogSink(nullptr, nullptr);
  if (log != nullptr) std::fclose(log);
  if (result == kExitOk) {
    const std::string failed =
        recorder_.Failed() == 0 ? ""
                                : ", " + std::to_string(recorder_.Failed()) + " not saved in full";
    std::printf(
        "%u call(s): %u recorded, %u dropped as silent, %u missed%s; see %s\n",
        recorder_.Recorded() + recorder_.Dropped() + recorder_.Missed() + recorder_.Failed(),
        recorder_.Recorded(), recorder_.Dropped(), recorder_.Missed(), failed.c_str(),
        recorder_.CallsPath().c_str());
    if (const std::string failure = recorder_.Failure(); !failure.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "quelltap: %s\n", failure.c_str());
      result = kExitFailed;
    }
  }
  return result;
}

}  // namespace

int ParseRecorderOptions(CLI::App& app, int argc, char** argv, RecorderOptions& options) {
  bool no_table = false;
  app.add_option("--out", options.out_dir,
                 "directory for calls.jsonl and the recordings; it must be empty or absent "
                 "unless --append is given")
      ->capture_default_str();
  app.add_flag("--append", options.append,
               "add to an output directory that holds an earlier run: calls.jsonl grows and "
               "call numbers go on after the highest one there (nothing is overwritten)");
  app.add_option("--speed", options.speed, "simulated seconds per real second (0: no waiting)")
      ->check(CLI::Validator(
          [](std::string& text) {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 || v > 1e6) {
              return "expected a number from 0 to 1000000, found \"" + Cut(text, 40) + "\"";
            }
            return std::string();
          },
          "0..1e6"))
      ->capture_default_str();
  app.add_flag("--quiet", options.quiet, "print only the summary");
  app.add_flag("--no-table", no_table, "one line per event even on a terminal");
  app.footer(
      "Recordings begin where the handset was lifted (CARD_SET.DAT key record_from_pickup, "
      "switched on here): the library keeps each line's last second, so the greeting said "
      "before the off-hook message is in the WAV file, and keys pressed then are in the "
      "call's digits. A CARD_SET.DAT with use_cfg=1 and record_from_pickup=0 in the current "
      "directory starts recordings at the message instead.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;  // --help
    // The message repeats the argument, which may be long.
    std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(),
                 Cut(e.what(), 300).c_str());
    return kExitUsage;
  }
  const char* term = std::getenv("TERM");
  options.live_table =
      !no_table && isatty(STDOUT_FILENO) == 1 && term != nullptr && std::string(term) != "dumb";
  return -1;
}

int RunRecorder(const simworld::Scenario& scenario, const std::string& source,
                const RecorderOptions& options) {
  try {
    CheckEveryDeviceIsTakenUp(scenario);
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap: %s: %s\n", source.c_str(), e.what());
    return kExitUsage;
  }
  if (const auto problem = CheckOutputDir(options.out_dir, options.append)) {
    std::fprintf(stderr, "quelltap: %s\n", problem->message.c_str());
    return problem->exit_code;
  }
  try {
    simworld::ScenarioRunner runner(scenario);
    SimHost host(options, runner);
    return host.Run();
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap: %s: %s\n", source.c_str(), e.what());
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
