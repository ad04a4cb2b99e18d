// The recording application behind `run`, `demo` (simulated hardware) and
// `record` (real hardware): it follows every line through the exported
// interface, starts a record file at off-hook, reads caller ID while a line
// rings, collects the keys of a call, stops and converts at on-hook, and
// writes one JSON object per call to OUT/calls.jsonl. The host owns the
// window and the message loop and hands each message and poll tick over.
#ifndef QUELLTAP_TOOLS_RECORDER_CORE_H_
#define QUELLTAP_TOOLS_RECORDER_CORE_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelltap::tool {

// One card as the recorder addresses it.
struct RecCard {
  uint32_t device = 0;  // DeviceHandle
  uint32_t lines = 0;   // its own line count
  uint32_t base = 0;    // global number of its line 0
  bool operator==(const RecCard&) const = default;
};

// The cards in table order. Kv_GetLineIdNumber(0) is the total of all
// cards, so a card whose handle is 0 (the first PCI card) gets the total
// less the other cards' lines.
std::vector<RecCard> ReadCards();

// The (DeviceHandle, line) pair that reaches local line `local` of `card`
// through the per-line exports: handle 0 always means global numbering.
std::pair<uint32_t, uint32_t> LineAddress(const RecCard& card, uint32_t local);

// The output directory of a session: calls.jsonl, library.log and the call
// files. Without `append` it must be absent or empty, so a previous
// session's files are never replaced; with `append` calls.jsonl grows and
// call numbers go on after the highest one there.
struct OutputProblem {
  int exit_code;
  std::string message;
};
std::optional<OutputProblem> CheckOutputDir(const std::string& dir, bool append);
// The first free call number of `dir` (1 when it holds no calls).
uint32_t NextCallNumber(const std::string& dir);

enum class LineState { kIdle, kRinging, kTalking };

struct RecLine {
  uint32_t device = 0;                    // DeviceHandle of the card
  uint32_t local = 0;                     // the card's line index
  uint32_t global = 0;                    // across all cards in table order, now
  uint32_t api_device = 0, api_line = 0;  // LineAddress()
  LineState state = LineState::kIdle;
  bool ring_now = false;
  uint32_t rings = 0;
  uint64_t first_ring_ms = 0, last_ring_ms = 0;
  bool have_cid = false;
  uint64_t cid_ms = 0;
  std::string date, number, name;
  uint32_t call = 0;
  // The global number the call in progress was picked up on (its first ring
  // for a call not answered yet): its file names, its events and its entry
  // keep it when a card before it leaves the table during the call.
  uint32_t call_line = 0;
  uint64_t start_ms = 0;
  std::string started;  // calendar time of the start, "" when the host has none
  std::string record, wav, digits;
  // Why the call's recording was not saved ("" while nothing went wrong).
  std::string error;
  // The session ended before the call did (an interruption).
  bool interrupted = false;

  // The number to report the line under: the call's own while there is one.
  uint32_t Number() const { return state == LineState::kIdle ? global : call_line; }
};

// What the core needs from its host.
class RecorderHost {
 public:
  virtual ~RecorderHost() = default;
  // A clock in milliseconds that never goes back.
  virtual uint64_t NowMs() = 0;
  // Local calendar time for an entry's "started"; "" leaves it out.
  virtual std::string CalendarNow() { return {}; }
  // An event of one line, or of the whole session (line == nullptr).
  virtual void Event(const RecLine* line, const std::string& text) = 0;
};

class Recorder {
 public:
  Recorder(RecorderHost& host, std::string out_dir, bool append);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates the directory and opens calls.jsonl. Returns false with the
  // reason in `error`.
  bool Open(std::string* error);
  // After Kv_InitialCard: reads the card table; "start" counts from `epoch_ms`.
  // `from_pickup`: the library records from the pick-up (record_from_pickup),
  // so the keys it kept at the off-hook step are the call's, not emptied.
  void Begin(uint64_t epoch_ms, bool from_pickup = false);
  // A message the library posted to the registered window.
  void OnMessage(uint32_t message, uint32_t wparam, uint32_t lparam);
  // Every 20 to 50 ms: ringing, caller ID, keys, missed calls, and cards
  // that went without a message.
  void Poll();
  // Some line is ringing or in a call.
  bool Busy() const;
  // Ends every call still open (the session ends). `interrupted`: the
  // session was cut short, so calls still ringing are logged too and every
  // call ended here is marked so.
  void CloseAll(bool interrupted = false);

  const std::map<std::pair<uint32_t, uint32_t>, RecLine>& Lines() const { return lines_; }
  const std::string& OutDir() const { return out_dir_; }
  std::string CallsPath() const;
  uint32_t Recorded() const { return recorded_; }
  uint32_t Dropped() const { return dropped_; }
  uint32_t Missed() const { return missed_; }
  uint32_t Written() const { return written_; }
  // Answered calls whose recording is not on disk in full: the record file
  // could not be started or written, or the WAV file could not be made (the
  // record file is then kept). Never counted as silent.
  uint32_t Failed() const { return failed_; }
  // What went wrong with saving calls (a full disk, ...); "" when nothing.
  // The session is then a failure of the work.
  std::string Failure() const;

 private:
  void Event(const RecLine* line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Takes the card table as it is now; lines of cards that are gone end
  // their calls first.
  void Refresh();
  RecLine* Find(uint32_t device, uint32_t local);
  void ReadCallerId(RecLine& l);
  void CollectDigits(RecLine& l, bool announce);
  void OffHook(RecLine& l);
  // `gone`: the card left the table; its lines are not asked any more.
  void OnHook(RecLine& l, bool gone);
  void EndMissed(RecLine& l, bool gone);
  // Ends a call that was answered and recorded into l.record: stops, checks
  // that the file holds the call, converts. Returns the WAV file's name ("").
  std::string SaveRecording(RecLine& l, bool gone, const char* how, double* seconds);
  void WriteEntry(const RecLine& l, bool answered, const std::string& wav, double seconds,
                  bool gone);

  RecorderHost& host_;
  std::string out_dir_;
  bool append_;
  FILE* calls_ = nullptr;
  uint64_t epoch_ms_ = 0;
  bool from_pickup_ = false;
  std::vector<RecCard> cards_;
  std::map<std::pair<uint32_t, uint32_t>, RecLine> lines_;
  uint32_t next_call_ = 1;
  uint32_t recorded_ = 0, dropped_ = 0, missed_ = 0, written_ = 0, failed_ = 0;
  std::string log_error_;  // the first failed write of calls.jsonl
};

// Text cut to `max` bytes (at a character boundary), "..." marking the cut.
std::string Cut(const std::string& text, size_t max = 80);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_RECORDER_CORE_H_
