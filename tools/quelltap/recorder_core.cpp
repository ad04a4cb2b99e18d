#include "recorder_core.h"

#if !defined(_WIN32)
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands.h"
#include "quelltap/quelltap.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uint32_t kMaxCards = 16;
constexpr uint32_t kMaxLines = 16;
constexpr uint32_t kNoDigit = 255;
// An unanswered call is over when its line has not rung for this long.
constexpr uint64_t kMissedAfterMs = 8000;
// A caller ID older than this when the handset is lifted is not this call's.
constexpr uint64_t kCallerIdValidMs = 20000;
// Call numbers stay far below what their file names and counters hold.
constexpr size_t kMaxCallDigits = 9;
constexpr uint64_t kMaxCallNumber = 999999999;
// Bytes of one record frame; 50 frames per second.
constexpr uintmax_t kFrameBytes = QT_RECORD_FRAME_BYTES;

// A record file this many frames (and one in fifty) shorter than its call's
// time lost frames; the library's start and stop fall within a few frames of
// the recorder's.
constexpr uint64_t kShortSlackFrames = 25;
// Less free space than this, after a write failed: the disk is full.
constexpr uintmax_t kFullBelowBytes = 64 * 1024;

// The system's text for a full disk when the output's file system is full
// (or nearly), else "".
std::string DiskReason(const std::string& dir) {
  std::error_code ec;
  const fs::space_info space = fs::space(dir, ec);
  if (!ec && space.available < kFullBelowBytes) return std::generic_category().message(ENOSPC);
#if !defined(_WIN32)
  // Out of inodes: no new file, however much room.
  struct statvfs fs_info {};
  if (statvfs(dir.c_str(), &fs_info) == 0 && fs_info.f_files != 0 && fs_info.f_favail == 0) {
    return std::generic_category().message(ENOSPC);
  }
#endif
  return "";
}

// Why the library could not create a record file: the system's answer to
// creating it here, or a full disk.
std::string CreateReason(const std::string& path, const std::string& dir) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  errno = 0;
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fclose(f);
    if (!existed) fs::remove(path, ec);
    const std::string reason = DiskReason(dir);
    return reason.empty() ? "the library could not open it" : reason;
  }
  return std::generic_category().message(errno);
}

char DigitChar(uint32_t code) {
  static const char kKeys[] = "0123456789ABCD*#";
  return code < 16 ? kKeys[code] : '?';
}

// N of a file name "call-N-...", 0 for other names.
uint32_t CallNumberOf(const std::string& name) {
  if (name.rfind("call-", 0) != 0) return 0;
  uint64_t n = 0;
  size_t i = 5;
  for (; i < name.size() && i < 5 + kMaxCallDigits && name[i] >= '0' && name[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (i == 5 || i >= name.size() || name[i] != '-') return 0;
  return static_cast<uint32_t>(n);
}

// True for an empty file and one whose last byte is a line end.
bool EndsWithNewline(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return true;
  const std::streamoff size = in.tellg();
  if (size <= 0) return true;
  in.seekg(size - 1);
  char last = '\n';
  in.get(last);
  return last == '\n';
}

// Back to idle once a call's entry is written: the next call starts afresh.
void EndCall(RecLine& l) {
  l.state = LineState::kIdle;
  l.error.clear();
  l.interrupted = false;
  l.have_cid = false;
  l.rings = 0;
  l.ring_now = false;
}

}  // namespace

std::string Cut(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

std::vector<RecCard> ReadCards() {
  std::vector<RecCard> cards;
  for (uint32_t n = 0; n < kMaxCards; ++n) {
    const uint32_t device = KV_GetDevHandle(n);
    if (device == QT_INVALID_HANDLE) break;
    cards.push_back(RecCard{device, device == 0 ? 0 : Kv_GetLineIdNumber(device), 0});
  }
  const uint32_t total = Kv_GetLineIdNumber(0);
  uint32_t others = 0;
  for (const RecCard& c : cards) others += c.lines;
  bool zero_seen = false;
  uint32_t base = 0;
  for (RecCard& c : cards) {
    // Handle 0 reaches one card only, the first that has it.
    if (c.device == 0 && !zero_seen) {
      zero_seen = true;
      c.lines = total > others ? total - others : 0;
    }
    c.lines = std::min(c.lines, kMaxLines);
    c.base = base;
    base += c.lines;
  }
  return cards;
}

std::pair<uint32_t, uint32_t> LineAddress(const RecCard& card, uint32_t local) {
  if (card.device == 0) return {0, card.base + local};
  return {card.device, local};
}

std::optional<OutputProblem> CheckOutputDir(const std::string& dir, bool append) {
  if (dir.empty()) return OutputProblem{kExitUsage, "--out needs a directory"};
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(dir, ec);
  if (!ec && link.type() == fs::file_type::symlink && !fs::exists(dir, ec) && !ec) {
    std::error_code read_ec;
    const std::string target = fs::read_symlink(dir, read_ec).string();
    return OutputProblem{kExitUsage, dir + " is a dangling symbolic link (to " +
                                         Cut(read_ec ? "?" : target, 60) +
                                         "); give a directory, or make the one it names"};
  }
  ec.clear();
  const fs::file_status status = fs::status(dir, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    return OutputProblem{kExitFailed, "cannot use " + dir + ": " + ec.message()};
  }
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::directory) {
    return OutputProblem{kExitUsage, dir + " is not a directory"};
  }
  if (append) return std::nullopt;
  fs::directory_iterator it(dir, ec);
  if (ec) return OutputProblem{kExitFailed, "cannot read " + dir + ": " + ec.message()};
  if (it != fs::directory_iterator()) {
    return OutputProblem{kExitUsage, dir + " is not empty (it holds " +
                                         Cut(it->path().filename().string(), 60) +
                                         "); give another --out, or --append to add to it"};
  }
  return std::nullopt;
}

uint32_t NextCallNumber(const std::string& dir) {
  uint32_t highest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    highest = std::max(highest, CallNumberOf(it->path().filename().string()));
  }
  // Entries whose files were deleted still hold their numbers.
  std::ifstream in(fs::path(dir) / "calls.jsonl", std::ios::binary);
  try {
    for (std::string line; std::getline(in, line);) {
      const Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("call") && j["call"].is_number_unsigned()) {
        const uint64_t number = std::min<uint64_t>(j["call"].get<uint64_t>(), kMaxCallNumber);
        highest = std::max(highest, static_cast<uint32_t>(number));
      }
    }
  } catch (const std::exception&) {
    // An unreadable log holds no numbers.
  }
  return highest + 1;
}

Recorder::Recorder(RecorderHost& host, std::string out_dir, bool append)
    : host_(host), out_dir_(std::move(out_dir)), append_(append) {}

Recorder::~Recorder() {
  if (calls_ != nullptr) std::fclose(calls_);
}

std::string Recorder::CallsPath() const { return (fs::path(out_dir_) / "calls.jsonl").string(); }

bool Recorder::Open(std::string* error) {
  std::error_code ec;
  fs::create_directories(out_dir_, ec);
  if (ec) {
    *error = "cannot create " + out_dir_ + ": " + ec.message();
    return false;
  }
  if (append_) next_call_ = NextCallNumber(out_dir_);
  const std::string path = CallsPath();
#if defined(_WIN32)
  calls_ = std::fopen(path.c_str(), append_ ? "ab" : "wb");
#else
  // A fresh session never truncates a log that appeared meanwhile.
  calls_ = std::fopen(path.c_str(), append_ ? "ab" : "wbx");
#endif
  if (calls_ == nullptr) {
    const int code = errno;
    // The directory was empty or absent a moment ago: the log that stands
    // there now is another session's.
    *error = "cannot write " + path + ": " +
             (code == EEXIST && !append_
                  ? std::string("another run is writing there (the file appeared after ") +
                        out_dir_ + " was found empty)"
                  : std::generic_category().message(code));
    return false;
  }
  if (append_ && !EndsWithNewline(path)) {
    // A last line cut short (a session that was killed) stays a line of its
    // own, not the start of the next entry.
    if (std::fputc('\n', calls_) == EOF || std::fflush(calls_) != 0) {
      *error = "cannot write " + path + ": " + std::generic_category().message(errno);
      return false;
    }
  }
  return true;
}

void Recorder::Begin(uint64_t epoch_ms, bool from_pickup) {
  epoch_ms_ = epoch_ms;
  from_pickup_ = from_pickup;
  Refresh();
}

void Recorder::Event(const RecLine* line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  host_.Event(line, text);
}

void Recorder::Refresh() {
  // The table may change while it is read (a box going): two reads that
  // agree are taken, so a card is not seen gone that only moved.
  std::vector<RecCard> cards = ReadCards();
  for (int tries = 0; tries < 8; ++tries) {
    std::vector<RecCard> again = ReadCards();
    if (again == cards) break;
    cards = std::move(again);
  }
  if (cards == cards_) return;
  for (auto& [key, l] : lines_) {
    const bool kept = std::any_of(cards.begin(), cards.end(),
                                  [&](const RecCard& c) { return c.device == key.first; });
    if (!kept) OnHook(l, true);
  }
  std::map<std::pair<uint32_t, uint32_t>, RecLine> lines;
  for (const RecCard& c : cards) {
    for (uint32_t i = 0; i < c.lines; ++i) {
      auto old = lines_.find({c.device, i});
      RecLine l = old != lines_.end() ? std::move(old->second) : RecLine{};
      l.device = c.device;
      l.local = i;
      l.global = c.base + i;
      std::tie(l.api_device, l.api_line) = LineAddress(c, i);
      lines.emplace(std::make_pair(c.device, i), std::move(l));
    }
  }
  // Calls on lines a card no longer has (its count shrank) end here.
  for (auto& [key, l] : lines_) {
    if (l.state != LineState::kIdle && lines.find(key) == lines.end()) OnHook(l, true);
  }
  lines_ = std::move(lines);
  cards_ = std::move(cards);
}

RecLine* Recorder::Find(uint32_t device, uint32_t local) {
  auto it = lines_.find({device, local});
  if (it == lines_.end()) {
    // A card that came since the last look.
    Refresh();
    it = lines_.find({device, local});
  }
  return it == lines_.end() ? nullptr : &it->second;
}

void Recorder::ReadCallerId(RecLine& l) {
  char date[96] = {}, number[520] = {}, name[96] = {};
  if (Kv_GetCidStr(l.api_device, l.api_line, date, number, name) != 1) return;
  l.have_cid = true;
  l.cid_ms = host_.NowMs();
  l.date = date;
  l.number = number;
  l.name = name;
  Event(&l, "caller %s%s%s%s%s", l.number.empty() ? "(no number)" : Cut(l.number).c_str(),
        l.name.empty() ? "" : " ", Cut(l.name).c_str(), l.date.empty() ? "" : ", date ",
        Cut(l.date).c_str());
}

void Recorder::CollectDigits(RecLine& l, bool announce) {
  for (uint32_t d = Kv_GetDtmfStr(l.api_device, l.api_line); d != kNoDigit;
       d = Kv_GetDtmfStr(l.api_device, l.api_line)) {
    l.digits += DigitChar(d);
    if (announce) Event(&l, "key %c", DigitChar(d));
  }
}

void Recorder::OffHook(RecLine& l) {
  if (l.state == LineState::kTalking) return;
  // A caller number sent as keys may be complete only now.
  ReadCallerId(l);
  // A caller ID belongs to the call only if it came with its rings.
  if (l.have_cid && host_.NowMs() - l.cid_ms > kCallerIdValidMs) l.have_cid = false;
  // From the pick-up the library has dropped the ringing's digits itself and
  // kept the keys pressed since the lift.
  if (!from_pickup_) Kv_ReadyReceiveDtmf(l.api_device, l.api_line);
  l.state = LineState::kTalking;
  l.call_line = l.global;
  l.call = next_call_++;
  l.start_ms = host_.NowMs();
  l.started = host_.CalendarNow();
  l.digits.clear();
  char base[64];
  std::snprintf(base, sizeof base, "call-%03u-line%02u", l.call, l.call_line);
  l.record = std::string(base) + ".rec";
  l.wav = std::string(base) + ".wav";
  l.error.clear();
  l.interrupted = false;
  const std::string path = (fs::path(out_dir_) / l.record).string();
  if (Kv_StartRecordFile(l.api_device, l.api_line, path.c_str()) == 1) {
    Event(&l, "off-hook, recording %s", l.record.c_str());
  } else {
    l.error = l.record + " could not be created: " + CreateReason(path, out_dir_);
    Event(&l, "off-hook, but %s", l.error.c_str());
    l.record.clear();
  }
}

void Recorder::OnHook(RecLine& l, bool gone) {
  if (l.state == LineState::kRinging && gone) {
    EndMissed(l, true);
    return;
  }
  if (l.state != LineState::kTalking) return;
  // A card that left the table has closed its recordings; its line
  // numbers may reach another card's lines now.
  if (!gone) {
    CollectDigits(l, false);
    Kv_StopRecordFile(l.api_device, l.api_line);
  }
  double seconds = 0;
  std::string wav;
  const char* how = gone ? "card gone" : l.interrupted ? "interrupted" : "on-hook";
  if (l.record.empty()) {
    ++failed_;
    Event(&l, "%s: not saved: %s", how, l.error.c_str());
  } else {
    wav = SaveRecording(l, gone, how, &seconds);
  }
  WriteEntry(l, true, wav, seconds, gone);
  EndCall(l);
}

std::string Recorder::SaveRecording(RecLine& l, bool gone, const char* how, double* seconds) {
  const fs::path rec = fs::path(out_dir_) / l.record;
  const fs::path out = fs::path(out_dir_) / l.wav;
  const uint64_t now = host_.NowMs();
  const double call_seconds =
      static_cast<double>(now > l.start_ms ? now - l.start_ms : 0) / 1000.0;
  std::error_code ec;
  const uintmax_t size = fs::file_size(rec, ec);
  if (ec) {
    // The library started the file, so it was there: something removed it,
    // or the system lost it.
    ++failed_;
    l.error = l.record + " is not on disk: " + ec.message();
    Event(&l, "%s after %.2f s: not saved: %s", how, call_seconds, l.error.c_str());
    l.record.clear();
    return "";
  }
  const uintmax_t frames = size / kFrameBytes;
  *seconds = static_cast<double>(frames) / 50.0;
  // The library loses a frame whose write fails (a full disk) and goes on:
  // a record file with a piece of a frame at its end, or fewer frames than
  // the call's time gave, is what is left of a failed write. A silence check
  // on it would delete it as silent. A card that went closed the file at a
  // time the recorder does not know: only the broken frame tells then.
  const uint64_t expected = static_cast<uint64_t>(call_seconds * 50.0);
  const bool broken_frame = size % kFrameBytes != 0;
  const bool short_file = !gone && frames + kShortSlackFrames + expected / 50 < expected;
  if (broken_frame || short_file) {
    ++failed_;
    const std::string reason = DiskReason(out_dir_);
    char text[200];
    if (size == 0) {
      std::snprintf(text, sizeof text, "nothing of the %.2f s call reached the disk",
                    call_seconds);
    } else {
      std::snprintf(text, sizeof text, "only %.2f s of the %.2f s call reached the disk",
                    *seconds, call_seconds);
    }
    l.error = std::string(text) + ": " +
              (reason.empty() ? std::string("a write of the record file failed") : reason);
    if (size == 0) {
      // Nothing of the call to keep.
      fs::remove(rec, ec);
      l.record.clear();
      Event(&l, "%s after %.2f s: not saved: %s", how, *seconds, l.error.c_str());
    } else {
      Event(&l, "%s after %.2f s: not saved in full: %s; kept %s", how, *seconds,
            l.error.c_str(), l.record.c_str());
    }
    return "";
  }
  const int32_t converted =
      Kv_ConvertRecordFileToWavFile(rec.string().c_str(), out.string().c_str());
  const bool have_wav = fs::is_regular_file(out, ec);
  if (converted == 0) {
    // The library keeps the record file and leaves no WAV file when the
    // conversion fails (a full disk): the record file is all there is.
    ++failed_;
    const std::string reason = DiskReason(out_dir_);
    l.error = "the WAV file could not be written" + (reason.empty() ? "" : ": " + reason);
    if (!fs::is_regular_file(rec, ec)) {
      l.record.clear();
      Event(&l, "%s after %.2f s: not saved: %s", how, *seconds, l.error.c_str());
    } else {
      Event(&l, "%s after %.2f s: the WAV file could not be written; kept %s%s%s%s", how,
            *seconds, l.record.c_str(), reason.empty() ? "" : " (", reason.c_str(),
            reason.empty() ? "" : ")");
    }
    return "";
  }
  if (have_wav) {
    ++recorded_;
    Event(&l, "%s after %.2f s: %s", how, *seconds, l.wav.c_str());
    return l.wav;
  }
  if (fs::is_regular_file(rec, ec)) {
    // Conversion is switched off (record_file_format in CARD_SET.DAT).
    ++recorded_;
    Event(&l, "%s after %.2f s: kept %s", how, *seconds, l.record.c_str());
  } else {
    ++dropped_;
    Event(&l, "%s after %.2f s: dropped as silent", how, *seconds);
  }
  return "";
}

void Recorder::EndMissed(RecLine& l, bool gone) {
  ++missed_;
  l.call = next_call_++;
  l.start_ms = l.first_ring_ms;
  l.digits.clear();
  l.record.clear();
  Event(&l, "%s after %u ring%s", l.interrupted ? "interrupted while ringing" : "missed call",
        l.rings, l.rings == 1 ? "" : "s");
  WriteEntry(l, false, "", 0, gone);
  EndCall(l);
}

void Recorder::WriteEntry(const RecLine& l, bool answered, const std::string& wav, double seconds,
                          bool gone) {
  Json j;
  j["call"] = l.call;
  j["line"] = l.call_line;
  j["device"] = l.device;
  j["local_line"] = l.local;
  const uint64_t since = l.start_ms > epoch_ms_ ? l.start_ms - epoch_ms_ : 0;
  j["start"] = std::round(static_cast<double>(since) / 10.0) / 100.0;
  if (!l.started.empty()) j["started"] = l.started;
  j["answered"] = answered;
  j["rings"] = l.rings;
  j["date"] = l.have_cid ? l.date : "";
  j["number"] = l.have_cid ? l.number : "";
  j["name"] = l.have_cid ? l.name : "";
  j["digits"] = l.digits;
  j["record"] = l.record.empty() ? Json(nullptr) : Json(l.record);
  // Only a WAV file that is there is named.
  std::error_code ec;
  const bool have_wav = !wav.empty() && fs::is_regular_file(fs::path(out_dir_) / wav, ec);
  j["wav"] = have_wav ? Json(wav) : Json(nullptr);
  j["seconds"] = seconds;
  if (answered && !l.error.empty()) j["error"] = l.error;
  if (gone) j["unplugged"] = true;
  if (l.interrupted) j["interrupted"] = true;
  // Caller names are bytes off the line, not always UTF-8.
  const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), calls_) != text.size() || std::fflush(calls_) != 0) {
    if (log_error_.empty()) {
      log_error_ = std::strerror(errno);
      Event(nullptr, "cannot write %s: %s", CallsPath().c_str(), log_error_.c_str());
    }
    return;
  }
  ++written_;
}

void Recorder::OnMessage(uint32_t message, uint32_t wparam, uint32_t lparam) {
  switch (message) {
    case QT_MSG_OFF_HOOK:
      if (RecLine* l = Find(lparam, wparam)) OffHook(*l);
      break;
    case QT_MSG_ON_HOOK:
      if (RecLine* l = Find(lparam, wparam)) OnHook(*l, false);
      break;
    case QT_MSG_USB_CHANGE:
      // The box's calls end where they are; global numbers move.
      Refresh();
      if (wparam == 3) {
        Event(nullptr, "usb box %u plugged in (%u lines)", lparam, Kv_GetLineIdNumber(lparam));
      } else if (wparam == 0) {
        Event(nullptr, "usb box %u unplugged", lparam);
      }
      break;
    default: break;
  }
}

void Recorder::Poll() {
  Refresh();
  const uint64_t now = host_.NowMs();
  for (auto& [key, l] : lines_) {
    if (l.state == LineState::kTalking) {
      CollectDigits(l, true);
      continue;
    }
    const bool ringing = Kv_PhoneIsRing(l.api_device, l.api_line) == 1;
    if (ringing) {
      if (!l.ring_now) {
        if (l.state == LineState::kIdle) {
          l.state = LineState::kRinging;
          l.call_line = l.global;
          l.first_ring_ms = now;
          l.started = host_.CalendarNow();
          l.rings = 0;
        }
        ++l.rings;
        Event(&l, "ring %u", l.rings);
      }
      l.last_ring_ms = now;
    }
    l.ring_now = ringing;
    ReadCallerId(l);
    if (l.state == LineState::kRinging && now - l.last_ring_ms > kMissedAfterMs)
      EndMissed(l, false);
  }
}

std::string Recorder::Failure() const {
  std::string text;
  if (failed_ != 0) text = std::to_string(failed_) + " recording(s) not saved in full";
  if (!log_error_.empty()) {
    text +=
        (text.empty() ? "" : "; ") + std::string("cannot write ") + CallsPath() + ": " + log_error_;
  }
  return text;
}

bool Recorder::Busy() const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [](const auto& entry) { return entry.second.state != LineState::kIdle; });
}

void Recorder::CloseAll(bool interrupted) {
  for (auto& [key, l] : lines_) {
    if (interrupted && l.state != LineState::kIdle) l.interrupted = true;
    if (interrupted && l.state == LineState::kRinging) {
      EndMissed(l, false);
    } else {
      OnHook(l, false);
    }
  }
}

}  // namespace quelltap::tool
