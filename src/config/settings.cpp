#include "config/settings.h"

#include <cctype>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/os.h"

namespace quelltap::config {

namespace {

constexpr const char* kFileName = "CARD_SET.DAT";
constexpr size_t kMaxTextBytes = 2048;
constexpr uint32_t kEqualsAtEnd = 0xFFFFFFFFu;
constexpr int kMsPerBlock = 20;

// A member of Settings that a key fills.
using Member = std::variant<std::monostate, std::atomic<uint8_t> Settings::*,
                            std::atomic<uint16_t> Settings::*, uint8_t Settings::*,
                            uint16_t Settings::*, double Settings::*>;

// How the number read for a key becomes the stored value.
enum class Stored {
  kLow8,
  kLow16,
  kRingClamp,       // low 16 bits; above 2000 becomes 2000, below 400 becomes 200
  kLow8LessHalf,    // low 8 bits minus 0.5 (a volts threshold)
  kIntervalBlocks,  // (low 8 bits * 50 + 10) modulo 256
};

struct Row {
  const char* key;  // searched for in the lower-cased text
  Member member;
  double initial;  // the built-in default
  Stored stored;
  const char* echo;  // logged with the stored value times echo_scale
  int echo_scale = 1;
  Member also = {};  // set along with `member` (the defaults the gain getters report)
};

// Every setting, in the order the text is read and echoed.
constexpr Row kRows[] = {
    {"agc_mode", &Settings::agc_mode, 0, Stored::kLow8, "\n1,AGC_MODE=%d"},
    {"ring_threshold", &Settings::ring_threshold, 600, Stored::kRingClamp, "\n2,ringthreshold=%d"},
    {"cid_rcv_mode", &Settings::cid_rcv_mode, 0, Stored::kLow8, "\n3,CID_RCV_MODE=%d"},
    {"line_type", &Settings::line_type, 1, Stored::kLow8, "\n4,LINE_TYPE=%d"},
    {"voicecontrol", &Settings::voicecontrol, 1, Stored::kLow8, "\n5,VOICECONTROL=%d"},
    {"off_hook_thr", &Settings::off_hook_thr, 18.0, Stored::kLow8, "\n6,OFF_HOOK_THR18V=%2.2f"},
    {"line_open_thr", &Settings::line_open_thr, 3.0, Stored::kLow8LessHalf,
     "\n7,LINE_OPEN_THR3V=%2.2f"},
    {"record_file_format", &Settings::record_file_format, 1, Stored::kLow8,
     "\n8,RECORD_FILE_FORMAT=%d"},
    {"cid_rcv_gain", &Settings::cid_rcv_gain, 3, Stored::kLow8, "\n9,CID_RCV_GAIN=%d", 1,
     &Settings::default_cid_rcv_gain},
    {"dial_rcv_gain", &Settings::dial_rcv_gain, 4, Stored::kLow8, "\n10,DIAL_RCV_GAIN=%d", 1,
     &Settings::default_dial_rcv_gain},
    {"cid_rcv_threshold", &Settings::cid_rcv_threshold, 10, Stored::kLow16,
     "\n11,CID_RCV_THRESHOLD=%d"},
    {"dial_rcv_threshold", &Settings::dial_rcv_threshold, 1000, Stored::kLow16,
     "\n12,DIAL_RCV_THRESHOLD=%d"},
    {"cid_rcv_time_interval", &Settings::cid_rcv_time_interval, 0, Stored::kIntervalBlocks,
     "\n14,CID_RCV_TIME_INTERVAL=%dmS", kMsPerBlock},
    {"china_version_flag", &Settings::china_version_flag, 1, Stored::kLow8,
     "\n14,CHINA_VERSION_FLAG=%d"},
    {"call_direction", &Settings::call_direction, 2, Stored::kLow8, "\n14,CALL_DIRECTION=%d"},
    {"ring_voltage_threshold", &Settings::ring_voltage_threshold, 60, Stored::kLow16,
     "\n15,RING_VOLTAGE_THRESHOLD=%d"},
    {"ring_times_continued", &Settings::ring_times_continued, 8, Stored::kLow8,
     "\n16,RING_TIMES_CONTINUED=%d"},
    {"ring_detect_mode", &Settings::ring_detect_mode, 0, Stored::kLow8, "\n17,RING_DETECT_MODE=%d"},
    {"cid_standard_mode", &Settings::cid_standard_mode, 0, Stored::kLow8,
     "\n18,CID_STANDARD_MODE=%d"},
    {"dtmf_standard_mode", &Settings::dtmf_standard_mode, 0, Stored::kLow8,
     "\n19,DTMF_STANDARD_MODE=%d"},
    {"record_from_pickup", &Settings::record_from_pickup, 0, Stored::kLow8,
     "\n20,RECORD_FROM_PICKUP=%d"},
};

constexpr bool IsDouble(const Member& m) { return std::holds_alternative<double Settings::*>(m); }

// The compiler checks no format of the table against its argument: check
// here that each row's width, stored form and echo suit its member.
consteval bool RowsSuitTheirMembers() {
  for (const Row& row : kRows) {
    const bool is_double = IsDouble(row.member);
    const bool is_16 = std::holds_alternative<uint16_t Settings::*>(row.member) ||
                       std::holds_alternative<std::atomic<uint16_t> Settings::*>(row.member);
    const bool reads_16 = row.stored == Stored::kLow16 || row.stored == Stored::kRingClamp;
    const std::string_view echo = row.echo;
    if (row.member.index() == 0 || is_16 != reads_16) return false;
    if ((row.stored == Stored::kLow8LessHalf) && !is_double) return false;
    if (echo.find(is_double ? "%2.2f" : "%d") == std::string_view::npos) return false;
    if (echo.find('%') != echo.rfind('%')) return false;
    if (is_double && row.echo_scale != 1) return false;
  }
  return true;
}
static_assert(RowsSuitTheirMembers());

// The default of the row that fills `m`; exactly one row must.
consteval double InitialOf(const Member& m) {
  const Row* found = nullptr;
  for (const Row& row : kRows) {
    if (row.member == m || row.also == m) {
      if (found != nullptr) throw "two rows fill one member";
      found = &row;
    }
  }
  if (found == nullptr) throw "no row fills the member";
  return found->initial;
}

template <typename T>
struct ValueOf {
  using type = T;
};
template <typename T>
struct ValueOf<std::atomic<T>> {
  using type = T;
};

template <typename T>
consteval typename ValueOf<T>::type Initial(T Settings::*member) {
  return static_cast<typename ValueOf<T>::type>(InitialOf(member));
}

void Store(Settings& s, const Member& m, double value) {
  std::visit(
      [&](auto member) {
        if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
          using T = std::remove_reference_t<decltype(s.*member)>;
          s.*member = static_cast<typename ValueOf<T>::type>(value);
        }
      },
      m);
}

// Reads the value of the first occurrence of `key`: digits after the first
// "=" that follows it, past up to 8 blanks. False when the key (or a "="
// after it) is absent.
bool FindValue(const std::string& text, const char* key, uint32_t* value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t pos = text.find('=', at + std::strlen(key));
  if (pos == std::string::npos) return false;
  ++pos;
  if (pos == text.size()) {
    *value = kEqualsAtEnd;
    return true;
  }
  for (int blanks = 0; blanks < 8 && pos < text.size() && text[pos] == ' '; ++blanks) ++pos;
  uint32_t n = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    n = n * 10u + static_cast<uint32_t>(text[pos] - '0');
  }
  *value = n;
  return true;
}

uint8_t Low8(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }

double StoredValue(Stored stored, uint32_t v) {
  switch (stored) {
    case Stored::kLow8: return Low8(v);
    case Stored::kLow16: return Low16(v);
    case Stored::kRingClamp: {
      uint16_t t = Low16(v);
      if (t > 2000) t = 2000;
      if (t < 400) t = 200;
      return t;
    }
    case Stored::kLow8LessHalf: return Low8(v) - 0.5;
    case Stored::kIntervalBlocks: return static_cast<uint8_t>((Low8(v) * 50u + 10u) % 256u);
  }
  return 0;
}

}  // namespace

constexpr Settings::Settings()
    : agc_mode(Initial(&Settings::agc_mode)),
      ring_threshold(Initial(&Settings::ring_threshold)),
      cid_rcv_mode(Initial(&Settings::cid_rcv_mode)),
      line_type(Initial(&Settings::line_type)),
      voicecontrol(Initial(&Settings::voicecontrol)),
      off_hook_thr(Initial(&Settings::off_hook_thr)),
      line_open_thr(Initial(&Settings::line_open_thr)),
      record_file_format(Initial(&Settings::record_file_format)),
      cid_rcv_gain(Initial(&Settings::cid_rcv_gain)),
      dial_rcv_gain(Initial(&Settings::dial_rcv_gain)),
      default_cid_rcv_gain(Initial(&Settings::default_cid_rcv_gain)),
      default_dial_rcv_gain(Initial(&Settings::default_dial_rcv_gain)),
      cid_rcv_threshold(Initial(&Settings::cid_rcv_threshold)),
      dial_rcv_threshold(Initial(&Settings::dial_rcv_threshold)),
      cid_rcv_time_interval(Initial(&Settings::cid_rcv_time_interval)),
      china_version_flag(Initial(&Settings::china_version_flag)),
      call_direction(Initial(&Settings::call_direction)),
      ring_voltage_threshold(Initial(&Settings::ring_voltage_threshold)),
      ring_times_continued(Initial(&Settings::ring_times_continued)),
      ring_detect_mode(Initial(&Settings::ring_detect_mode)),
      cid_standard_mode(Initial(&Settings::cid_standard_mode)),
      dtmf_standard_mode(Initial(&Settings::dtmf_standard_mode)),
      record_from_pickup(Initial(&Settings::record_from_pickup)) {}

constinit Settings g_settings;

void ResetToDefaults() {
  for (const Row& row : kRows) {
    Store(g_settings, row.member, row.initial);
    Store(g_settings, row.also, row.initial);
  }
}

void ApplyText(std::string_view raw) {
  // The text is every byte read: a NUL inside it hides nothing after it.
  raw = raw.substr(0, kMaxTextBytes);
  std::string text(raw);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const size_t cut = text.find("spec"); cut != std::string::npos) text.resize(cut);

  uint32_t v = 0;
  if (!FindValue(text, "use_cfg", &v) || Low8(v) == 0) return;

  for (const Row& row : kRows) {
    if (!FindValue(text, row.key, &v)) continue;
    const double value = StoredValue(row.stored, v);
    Store(g_settings, row.member, value);
    Store(g_settings, row.also, value);
    if (IsDouble(row.member)) {
      os::Log(row.echo, value);
    } else {
      os::Log(row.echo, static_cast<int>(value) * row.echo_scale);
    }
  }
}

void ReadConfigFile() {
  const os::File file = os::OpenFile(kFileName, os::Open::kRead);
  if (file == os::kInvalidFile) return;
  char buffer[kMaxTextBytes];
  const int32_t n = os::ReadFile(file, buffer, sizeof buffer);
  os::CloseFile(file);
  if (n <= 0) return;
  ApplyText(std::string_view(buffer, static_cast<size_t>(n)));
}

}  // namespace quelltap::config
