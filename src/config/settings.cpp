#include "config/settings.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace quelltap::config {

Settings g_settings;

namespace {

constexpr const char* kFileName = "CARD_SET.DAT";
constexpr size_t kMaxTextBytes = 2048;
constexpr uint32_t kEqualsAtEnd = 0xFFFFFFFFu;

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

}  // namespace

void ResetToDefaults() {
  Settings& s = g_settings;
  s.agc_mode = 0;
  s.ring_threshold = 600;
  s.cid_rcv_mode = 0;
  s.line_type = 1;
  s.voicecontrol = 1;
  s.off_hook_thr = 18.0;
  s.line_open_thr = 3.0;
  s.record_file_format = 1;
  s.cid_rcv_gain = 3;
  s.dial_rcv_gain = 4;
  s.default_cid_rcv_gain = 3;
  s.default_dial_rcv_gain = 4;
  s.cid_rcv_threshold = 10;
  s.dial_rcv_threshold = 1000;
  s.cid_rcv_time_interval = 0;
  s.china_version_flag = 1;
  s.call_direction = 2;
  s.ring_voltage_threshold = 60;
  s.ring_times_continued = 8;
  s.ring_detect_mode = 0;
  s.cid_standard_mode = 0;
}

void ApplyText(std::string_view raw) {
  // The text is every byte read: a NUL inside it hides nothing after it.
  raw = raw.substr(0, kMaxTextBytes);
  std::string text(raw);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const size_t cut = text.find("spec"); cut != std::string::npos) text.resize(cut);

  uint32_t v = 0;
  if (!FindValue(text, "use_cfg", &v) || Low8(v) == 0) return;

  Settings& s = g_settings;
  if (FindValue(text, "agc_mode", &v)) {
    s.agc_mode = Low8(v);
    os::Log("\n1,AGC_MODE=%d", s.agc_mode.load());
  }
  if (FindValue(text, "ring_threshold", &v)) {
    uint16_t t = Low16(v);
    if (t > 2000) t = 2000;
    if (t < 400) t = 200;
    s.ring_threshold = t;
    os::Log("\n2,ringthreshold=%d", t);
  }
  if (FindValue(text, "cid_rcv_mode", &v)) {
    s.cid_rcv_mode = Low8(v);
    os::Log("\n3,CID_RCV_MODE=%d", s.cid_rcv_mode);
  }
  if (FindValue(text, "line_type", &v)) {
    s.line_type = Low8(v);
    os::Log("\n4,LINE_TYPE=%d", s.line_type);
  }
  if (FindValue(text, "voicecontrol", &v)) {
    s.voicecontrol = Low8(v);
    os::Log("\n5,VOICECONTROL=%d", s.voicecontrol);
  }
  if (FindValue(text, "off_hook_thr", &v)) {
    s.off_hook_thr = Low8(v);
    os::Log("\n6,OFF_HOOK_THR18V=%2.2f", s.off_hook_thr);
  }
  if (FindValue(text, "line_open_thr", &v)) {
    s.line_open_thr = Low8(v) - 0.5;
    os::Log("\n7,LINE_OPEN_THR3V=%2.2f", s.line_open_thr);
  }
  if (FindValue(text, "record_file_format", &v)) {
    s.record_file_format = Low8(v);
    os::Log("\n8,RECORD_FILE_FORMAT=%d", s.record_file_format);
  }
  if (FindValue(text, "cid_rcv_gain", &v)) {
    s.cid_rcv_gain = Low8(v);
    s.default_cid_rcv_gain = Low8(v);
    os::Log("\n9,CID_RCV_GAIN=%d", Low8(v));
  }
  if (FindValue(text, "dial_rcv_gain", &v)) {
    s.dial_rcv_gain = Low8(v);
    s.default_dial_rcv_gain = Low8(v);
    os::Log("\n10,DIAL_RCV_GAIN=%d", Low8(v));
  }
  if (FindValue(text, "cid_rcv_threshold", &v)) {
    s.cid_rcv_threshold = Low16(v);
    os::Log("\n11,CID_RCV_THRESHOLD=%d", s.cid_rcv_threshold);
  }
  if (FindValue(text, "dial_rcv_threshold", &v)) {
    s.dial_rcv_threshold = Low16(v);
    os::Log("\n12,DIAL_RCV_THRESHOLD=%d", s.dial_rcv_threshold);
  }
  if (FindValue(text, "cid_rcv_time_interval", &v)) {
    s.cid_rcv_time_interval = static_cast<uint8_t>((Low8(v) * 50u + 10u) % 256u);
    os::Log("\n14,CID_RCV_TIME_INTERVAL=%dmS", s.cid_rcv_time_interval * 20);
  }
  if (FindValue(text, "china_version_flag", &v)) {
    s.china_version_flag = Low8(v);
    os::Log("\n14,CHINA_VERSION_FLAG=%d", s.china_version_flag);
  }
  if (FindValue(text, "call_direction", &v)) {
    s.call_direction = Low8(v);
    os::Log("\n14,CALL_DIRECTION=%d", s.call_direction);
  }
  if (FindValue(text, "ring_voltage_threshold", &v)) {
    s.ring_voltage_threshold = Low16(v);
    os::Log("\n15,RING_VOLTAGE_THRESHOLD=%d", s.ring_voltage_threshold);
  }
  if (FindValue(text, "ring_times_continued", &v)) {
    s.ring_times_continued = Low8(v);
    os::Log("\n16,RING_TIMES_CONTINUED=%d", s.ring_times_continued);
  }
  if (FindValue(text, "ring_detect_mode", &v)) {
    s.ring_detect_mode = Low8(v);
    os::Log("\n17,RING_DETECT_MODE=%d", s.ring_detect_mode);
  }
  if (FindValue(text, "cid_standard_mode", &v)) {
    s.cid_standard_mode = Low8(v);
    os::Log("\n18,CID_STANDARD_MODE=%d", s.cid_standard_mode);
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
