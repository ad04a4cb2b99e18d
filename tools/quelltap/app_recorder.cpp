#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include "app_recorder.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "pickup_start.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "recorder_core.h"
#include "sim/runner.h"
#include "sim/speech.h"
#include "sim/wav_io.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPollMs = 20;
// Simulated time the recorder keeps running after the scenario's last action.
constexpr uint64_t kTailMs = 2000;
// Give up waiting for lines to settle this long after the last action.
constexpr uint64_t kGiveUpMs = 30000;
constexpr size_t kRecentEvents = 6;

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

// ---- The live table: text that fits a terminal ------------------------------

// Set by SIGWINCH: the size is asked again before the next draw.
std::atomic<bool> g_resized{false};
void OnResize(int) { g_resized.store(true); }

// Set by SIGPIPE: standard output was closed (the reader of a pipe went).
// The session then ends as at Ctrl-C, writing nothing more there.
std::atomic<bool> g_stdout_gone{false};
void OnBrokenPipe(int) { g_stdout_gone.store(true); }

// The session was told to stop: a signal, or nowhere left to show it.
bool StopAsked() { return Interrupted() != 0 || g_stdout_gone.load(); }

struct TermSize {
  int cols = 80, rows = 24;
};

TermSize AskTermSize() {
  TermSize size;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.cols = ws.ws_col;
    size.rows = ws.ws_row;
  }
  return size;
}

// Bytes off the line (a caller's name) shown on a terminal: control
// characters and bytes that are not UTF-8 become '?', so nothing the caller
// sends can move the cursor or be drawn wider than counted.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80                 ? 1
                          : (c & 0xE0) == 0xC0     ? 2
                          : (c & 0xF0) == 0xE0     ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    bool valid = length != 0 && i + length <= text.size() && !(c == 0xC0 || c == 0xC1);
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // C0 controls, DEL and the C1 controls (U+0080..U+009F, C2 80..C2 9F).
    if (valid &&
        (c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0))) {
      valid = false;
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// Columns a printable text takes: one per character, two for those from
// U+1000 on (wide East Asian characters among them; too many is safe).
size_t Width(const std::string& text, size_t* cut_at = nullptr, size_t max = SIZE_MAX) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const size_t w = c < 0xE1 ? 1 : 2;  // E1 80 80 is U+1000
    if (width + w > max) {
      if (cut_at != nullptr) *cut_at = i;
      return width;
    }
    width += w;
    i += length;
  }
  if (cut_at != nullptr) *cut_at = text.size();
  return width;
}

// A printable text cut to `cols` columns and, with `pad`, filled up to them.
std::string Fit(const std::string& text, size_t cols, bool pad = false) {
  size_t end = 0;
  const size_t width = Width(text, &end, cols);
  std::string out = text.substr(0, end);
  if (pad) out.append(cols - width, ' ');
  return out;
}

// Lines of at most `cols` columns, broken at spaces where it can be (a long
// path stays whole).
std::string BreakAtSpaces(const std::string& text, size_t cols) {
  std::string out, line;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && Width(line) + 1 + Width(word) > cols) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

// Which columns of the line table a width leaves room for. The line number
// and the state always stay; the caller gets what is left, from 10 to 30
// columns, and digits, level and caller go in that order of need.
struct Columns {
  bool level = true, rec = true;
  size_t caller = 30, digits = 12;  // 0: left out
};

Columns FitColumns(size_t width) {
  constexpr size_t kFixed = 4 + 2 + 8;  // line, state
  constexpr size_t kLevel = 2 + 12, kRec = 2 + 8, kMinCaller = 10, kMaxCaller = 30;
  const size_t rest = width > kFixed ? width - kFixed : 0;
  struct Try {
    bool level;
    size_t digits;
  };
  for (const Try t : {Try{true, 12}, Try{true, 6}, Try{false, 6}, Try{false, 0}}) {
    const size_t others = (t.level ? kLevel : 0) + (t.digits ? 2 + t.digits : 0) + kRec;
    if (rest >= others + 2 + kMinCaller) {
      return Columns{t.level, true, std::min(kMaxCaller, rest - others - 2), t.digits};
    }
  }
  Columns c{false, rest >= kRec, 0, 0};
  return c;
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
  // The table's rows for the terminal's size.
  std::vector<std::string> TableRows();
  int Record(void* window);

  const RecorderOptions& options_;
  simworld::ScenarioRunner& runner_;
  Recorder recorder_;
  bool from_pickup_ = false;  // record_from_pickup is on
  std::deque<std::string> recent_;
  TermSize size_;
  // The widths of the rows drawn last, to find the table's top again.
  std::vector<size_t> drawn_;
  std::chrono::steady_clock::time_point last_draw_{};
  // Ended by a signal or a closed standard output.
  bool stopped_ = false;
};

void SimHost::Event(const RecLine* line, const std::string& text) {
  if (options_.quiet) return;
  char stamped[600];
  // One line per event, whatever a caller's name holds.
  const std::string shown = Printable(text);
  if (line != nullptr) {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] line %2u: %s", Seconds(), line->Number(),
                  shown.c_str());
  } else {
    std::snprintf(stamped, sizeof stamped, "[%7.2f s] %s", Seconds(), shown.c_str());
  }
  if (options_.live_table) {
    recent_.push_back(stamped);
    while (recent_.size() > kRecentEvents) recent_.pop_front();
  } else if (!g_stdout_gone.load()) {
    std::printf("%s\n", stamped);
    std::fflush(stdout);
  }
}

// The rows of the table for the terminal's size: no row wider than the
// terminal less one column (a row that reaches the last column would leave the
// cursor waiting to wrap), and no more rows than the terminal less one, so the
// cursor can always go back to the table's top. Lines that do not fit are
// counted in a row of their own, the lines in calls and ringing shown first.
std::vector<std::string> SimHost::TableRows() {
  const size_t width = static_cast<size_t>(std::max(size_.cols - 1, 1));
  const size_t budget = static_cast<size_t>(std::max(size_.rows - 1, 1));
  const Columns cols = FitColumns(width);
  std::vector<std::string> rows;
  // Without trailing blanks: a terminal made narrower then wraps fewer rows.
  auto row = [&](const std::string& text) {
    std::string fitted = Fit(text, width);
    while (!fitted.empty() && fitted.back() == ' ') fitted.pop_back();
    rows.push_back(std::move(fitted));
  };

  char buf[256];
  std::snprintf(buf, sizeof buf, "quelltap  %7.2f s simulated   %u recorded, %u dropped, %u missed",
                Seconds(), recorder_.Recorded(), recorder_.Dropped(), recorder_.Missed());
  if (Width(buf) > width) {
    std::snprintf(buf, sizeof buf, "%.2f s  %u recorded, %u dropped, %u missed", Seconds(),
                  recorder_.Recorded(), recorder_.Dropped(), recorder_.Missed());
  }
  row(buf);
  if (budget == 1) return rows;
  std::string header = "line  state   ";
  if (cols.level) header += "  level       ";
  if (cols.caller) header += "  " + Fit("caller", cols.caller, true);
  if (cols.digits) header += "  " + Fit("digits", cols.digits, true);
  if (cols.rec) header += "  rec";
  row(header);

  const size_t lines = recorder_.Lines().size();
  const size_t room = budget - rows.size();
  // Up to 6 events below a blank row, at least 2 when the lines take the room.
  size_t events = kRecentEvents;
  while (events > 2 && lines + 1 + events > room) --events;
  size_t shown = lines;
  if (lines + 1 + events > room) {
    events = room >= 1 + 3 + 2 + 1 ? 2 : 0;  // 2 events when some lines stay
    const size_t for_lines = room - (events != 0 ? events + 1 : 0);
    shown = for_lines > 0 ? for_lines - 1 : 0;  // one row says how many more
  }
  std::vector<const RecLine*> picked;
  for (const auto& [key, l] : recorder_.Lines()) {
    if (picked.size() < shown && l.state != LineState::kIdle) picked.push_back(&l);
  }
  for (const auto& [key, l] : recorder_.Lines()) {
    if (picked.size() < shown && l.state == LineState::kIdle) picked.push_back(&l);
  }
  std::sort(picked.begin(), picked.end(),
            [](const RecLine* a, const RecLine* b) { return a->global < b->global; });
  for (const RecLine* l : picked) {
    const bool talking = l->state == LineState::kTalking;
    const char* state = talking                           ? "talking"
                        : l->state == LineState::kRinging ? (l->ring_now ? "RINGING" : "ringing")
                                                          : "idle";
    std::snprintf(buf, sizeof buf, "%4u  %-8s", l->global, state);
    std::string text = buf;
    if (cols.level) {
      const uint32_t level = Kv_GetVoiceActive(l->api_device, l->api_line);
      std::string bar;
      for (uint32_t step = 150; bar.size() < 10; step = step * 3 / 2)
        bar += level > step ? '#' : '.';
      text += "  [" + bar + "]";
    }
    if (cols.caller) {
      const std::string caller =
          l->have_cid ? l->number + (l->name.empty() ? "" : " " + l->name) : "";
      text += "  " + Fit(Printable(caller), cols.caller, true);
    }
    if (cols.digits) {
      std::string digits = talking ? l->digits : "";
      if (digits.size() > cols.digits) digits = digits.substr(digits.size() - cols.digits);
      text += "  " + Fit(digits, cols.digits, true);
    }
    if (cols.rec && talking) {
      std::snprintf(buf, sizeof buf, "  %6.1f s",
                    static_cast<double>(QSim_NowMs() - l->start_ms) / 1000.0);
      text += buf;
    }
    row(text);
  }
  if (shown < lines) {
    // A terminal of two rows: the count instead of the column names.
    if (rows.size() >= budget) rows.pop_back();
    size_t busy = 0;
    for (const auto& [key, l] : recorder_.Lines()) busy += l.state != LineState::kIdle ? 1 : 0;
    for (const RecLine* l : picked) busy -= l->state != LineState::kIdle ? 1 : 0;
    std::snprintf(buf, sizeof buf, "... %zu more line%s (%zu busy); a taller terminal shows them",
                  lines - shown, lines - shown == 1 ? "" : "s", busy);
    row(buf);
  }
  if (events != 0) {
    row("");
    // The latest ones.
    const size_t skip = recent_.size() > events ? recent_.size() - events : 0;
    for (size_t i = 0; i < events; ++i) row(skip + i < recent_.size() ? recent_[skip + i] : "");
  }
  return rows;
}

void SimHost::Draw(bool final_draw) {
  if (!options_.live_table || options_.quiet || g_stdout_gone.load()) return;
  const bool resized = g_resized.exchange(false);
  const auto real_now = std::chrono::steady_clock::now();
  if (!final_draw && !resized && real_now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = real_now;
  std::string out;
  if (!drawn_.empty()) {
    const TermSize now = resized ? AskTermSize() : size_;
    if (now.cols < size_.cols || now.rows < size_.rows) {
      // A terminal made narrower rewraps the rows drawn before, one made
      // shorter scrolls them, each terminal in its own way: the table's top
      // cannot be found again, so it starts afresh on a clear screen.
      out += "\x1b[H\x1b[J";
    } else {
      // Back to the table's top, as many rows up as were drawn.
      size_t up = 0;
      for (const size_t w : drawn_) up += std::max<size_t>(1, (w + now.cols - 1) / now.cols);
      up = std::min(up, static_cast<size_t>(std::max(now.rows - 1, 1)));
      out += "\x1b[" + std::to_string(up) + "F";
    }
    size_ = now;
  } else if (resized) {
    size_ = AskTermSize();
  }
  drawn_.clear();
  for (const std::string& text : TableRows()) {
    out += text + "\x1b[K\n";
    drawn_.push_back(Width(text));
  }
  // Below the table: rows of an earlier, longer one.
  out += "\x1b[J";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// The message loop: the library's messages as they come, a poll of every
// line each 20 ms of simulated time.
int SimHost::Record(void* window) {
  struct sigaction previous {};
  if (options_.live_table) {
    size_ = AskTermSize();
    struct sigaction on_resize {};
    on_resize.sa_handler = OnResize;
    sigemptyset(&on_resize.sa_mask);
    on_resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &on_resize, &previous);
  }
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
    if (StopAsked()) {
      stopped_ = true;
      break;
    }
    const uint64_t t = QSim_NowMs();
    if (runner_.Finished() && t >= end_ms + kTailMs &&
        (!recorder_.Busy() || t >= end_ms + kGiveUpMs)) {
      break;
    }
  }
  // Calls still open at the end are closed as they are; cut short, those
  // still ringing are logged too.
  recorder_.CloseAll(stopped_);
  Draw(true);
  // The rest of the scenario plays out at once: nobody waits for it.
  if (stopped_) QSim_SetSpeed(0);
  if (options_.live_table) sigaction(SIGWINCH, &previous, nullptr);
  Kv_RegisteAppMainWndHandle(nullptr);
  return kExitOk;
}

int SimHost::Run() {
  runner_.AddDevices();
  std::string error;
  if (!recorder_.Open(&error)) {
    std::fprintf(stderr, "%s: %s\n", MessagePrefix().c_str(), error.c_str());
    return kExitFailed;
  }
  const std::string log_path = (fs::path(options_.out_dir) / "library.log").string();
  FILE* log = std::fopen(log_path.c_str(), options_.append ? "a" : "w");
  LogLibraryTo(log, options_.verbose);
  QSim_SetSpeed(options_.speed);

  int result = kExitOk;
  if (StartLibraryFromPickup(&from_pickup_) != 1) {
    char text[1024] = {};
    Kv_GetCardError(text);
    std::fprintf(stderr, "%s: the library found no working card: %s\n", MessagePrefix().c_str(), text);
    result = kExitFailed;
  } else {
    void* window = QSim_CreateWindow();
    result = Record(window);
    Kv_ReleaseCard();
    runner_.Join();
    QSim_DestroyWindow(window);
  }
  LogLibraryTo(nullptr, options_.verbose);
  if (log != nullptr) std::fclose(log);
  if (result == kExitOk) {
    const std::string failed =
        recorder_.Failed() == 0 ? ""
                                : ", " + std::to_string(recorder_.Failed()) + " not saved in full";
    char counts[256];
    std::snprintf(
        counts, sizeof counts, "%u call(s): %u recorded, %u dropped as silent, %u missed%s;",
        recorder_.Recorded() + recorder_.Dropped() + recorder_.Missed() + recorder_.Failed(),
        recorder_.Recorded(), recorder_.Dropped(), recorder_.Missed(), failed.c_str());
    const std::string summary = std::string(counts) + " see " + recorder_.CallsPath();
    if (g_stdout_gone.load()) {
      // Nowhere to say it.
    } else if (options_.live_table && !options_.quiet) {
      // Below the table too, nothing the terminal would wrap.
      std::fputs(BreakAtSpaces(summary, static_cast<size_t>(std::max(size_.cols - 1, 1))).c_str(),
                 stdout);
    } else {
      std::printf("%s\n", summary.c_str());
    }
    if (!g_stdout_gone.load()) std::fflush(stdout);
    if (const std::string failure = recorder_.Failure(); !failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", MessagePrefix().c_str(), failure.c_str());
      result = kExitFailed;
    }
  }
  if (stopped_) {
    const int signal = Interrupted() != 0 ? Interrupted() : SIGPIPE;
    const char* what = signal == SIGINT    ? "interrupted"
                       : signal == SIGTERM ? "terminated"
                       : signal == SIGHUP  ? "hung up"
                                           : "standard output was closed";
    std::fprintf(stderr, "%s: %s; the calls in progress were ended and logged in %s\n",
                 MessagePrefix().c_str(), what, recorder_.CallsPath().c_str());
    result = 128 + signal;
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
  app.add_flag("-q,--quiet", options.quiet, "print only the summary");
  app.add_flag("-v,--verbose", options.verbose,
               "show the library's diagnostic lines on stderr too (they are always in "
               "library.log)");
  AddVersionOption(app);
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
    return UsageError(e);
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
    std::fprintf(stderr, "%s: %s: %s\n", MessagePrefix().c_str(), source.c_str(), e.what());
    return kExitUsage;
  }
  if (const auto problem = CheckOutputDir(options.out_dir, options.append)) {
    std::fprintf(stderr, "%s: %s\n", MessagePrefix().c_str(), problem->message.c_str());
    return problem->exit_code;
  }
  // From here on a signal ends the session as a hang-up would, with every
  // call logged; a closed standard output does the same.
  CatchInterruptions();
  struct sigaction on_pipe {};
  on_pipe.sa_handler = OnBrokenPipe;
  sigemptyset(&on_pipe.sa_mask);
  on_pipe.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &on_pipe, nullptr);
  try {
    simworld::ScenarioRunner runner(scenario);
    SimHost host(options, runner);
    return host.Run();
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "%s: %s: %s\n", MessagePrefix().c_str(), source.c_str(), e.what());
    return kExitUsage;
  } catch (const simworld::SpeechMissing& e) {
    std::fprintf(stderr, "%s: %s\n", MessagePrefix().c_str(), e.what());
    return kExitFailed;
  } catch (const simworld::WavError& e) {
    std::fprintf(stderr, "%s: %s\n", MessagePrefix().c_str(), e.what());
    return kExitUsage;
  }
}

}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
