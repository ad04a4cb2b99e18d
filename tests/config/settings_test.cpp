// The "CARD_SET.DAT" reader: keys, stored forms, clamps, echo lines.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::config {
namespace {

using namespace std::string_literals;

// Every setting as a plain value, to compare whole configurations.
struct Values {
  int agc_mode = 0, ring_threshold = 600, cid_rcv_mode = 0, line_type = 1, voicecontrol = 1;
  double off_hook_thr = 18.0, line_open_thr = 3.0;
  int record_file_format = 1, cid_rcv_gain = 3, dial_rcv_gain = 4, default_cid_rcv_gain = 3,
      default_dial_rcv_gain = 4, cid_rcv_threshold = 10, dial_rcv_threshold = 1000,
      cid_rcv_time_interval = 0, china_version_flag = 1, call_direction = 2,
      ring_voltage_threshold = 60, ring_times_continued = 8, ring_detect_mode = 0,
      cid_standard_mode = 0, dtmf_standard_mode = 0;
  bool operator==(const Values&) const = default;
};

Values Current() {
  const Settings& s = g_settings;
  Values v;
  v.agc_mode = s.agc_mode;
  v.ring_threshold = s.ring_threshold;
  v.cid_rcv_mode = s.cid_rcv_mode;
  v.line_type = s.line_type;
  v.voicecontrol = s.voicecontrol;
  v.off_hook_thr = s.off_hook_thr;
  v.line_open_thr = s.line_open_thr;
  v.record_file_format = s.record_file_format;
  v.cid_rcv_gain = s.cid_rcv_gain;
  v.dial_rcv_gain = s.dial_rcv_gain;
  v.default_cid_rcv_gain = s.default_cid_rcv_gain;
  v.default_dial_rcv_gain = s.default_dial_rcv_gain;
  v.cid_rcv_threshold = s.cid_rcv_threshold;
  v.dial_rcv_threshold = s.dial_rcv_threshold;
  v.cid_rcv_time_interval = s.cid_rcv_time_interval;
  v.china_version_flag = s.china_version_flag;
  v.call_direction = s.call_direction;
  v.ring_voltage_threshold = s.ring_voltage_threshold;
  v.ring_times_continued = s.ring_times_continued;
  v.ring_detect_mode = s.ring_detect_mode;
  v.cid_standard_mode = s.cid_standard_mode;
  v.dtmf_standard_mode = s.dtmf_standard_mode;
  return v;
}

std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << "agc=" << v.agc_mode << " ring=" << v.ring_threshold << " offhook=" << v.off_hook_thr
            << " open=" << v.line_open_thr << " cidgain=" << v.cid_rcv_gain
            << " interval=" << v.cid_rcv_time_interval << " dir=" << v.call_direction;
}

struct Case {
  const char* name;
  std::string text;
  std::function<void(Values&)> expect;
  std::string echo;
};

const std::string kCut = "spec";  // the reader ignores everything from this word on

// Checks every stored form, clamp and echo line the reader has, one
// configuration text per case, against the whole set of settings.
TEST(ConfigReader, Cases) {
  const Case cases[] = {
      {"agc only", "use_cfg=1\nagc_mode=3\n", [](Values& v) { v.agc_mode = 3; }, "\n1,AGC_MODE=3"},
      {"no use_cfg", "agc_mode=3\n", [](Values&) {}, ""},
      {"use_cfg 0", "use_cfg=0 agc_mode=3", [](Values&) {}, ""},
      {"use_cfg 256 has low byte 0", "use_cfg=256 agc_mode=3", [](Values&) {}, ""},
      {"capitals and blanks", "USE_CFG = 1\r\nAGC_MODE =   5\r\n",
       [](Values& v) { v.agc_mode = 5; }, "\n1,AGC_MODE=5"},
      {"ring clamp low", "use_cfg=1 ring_threshold=300", [](Values& v) { v.ring_threshold = 200; },
       "\n2,ringthreshold=200"},
      {"ring clamp high", "use_cfg=1 ring_threshold=5000",
       [](Values& v) { v.ring_threshold = 2000; }, "\n2,ringthreshold=2000"},
      {"ring at 400", "use_cfg=1 ring_threshold=400", [](Values& v) { v.ring_threshold = 400; },
       "\n2,ringthreshold=400"},
      {"ring low 16 bits", "use_cfg=1 ring_threshold=66036",
       [](Values& v) { v.ring_threshold = 500; }, "\n2,ringthreshold=500"},
      {"interval 2", "use_cfg=1 cid_rcv_time_interval=2",
       [](Values& v) { v.cid_rcv_time_interval = 110; }, "\n14,CID_RCV_TIME_INTERVAL=2200mS"},
      {"interval 5 wraps", "use_cfg=1 cid_rcv_time_interval=5",
       [](Values& v) { v.cid_rcv_time_interval = 4; }, "\n14,CID_RCV_TIME_INTERVAL=80mS"},
      {"voltages", "use_cfg=1 line_open_thr=4 off_hook_thr=300",
       [](Values& v) {
         v.line_open_thr = 3.5;
         v.off_hook_thr = 44.0;
       },
       "\n6,OFF_HOOK_THR18V=44.00\n7,LINE_OPEN_THR3V=3.50"},
      {"gains set default too", "use_cfg=1 cid_rcv_gain=11 dial_rcv_gain=260",
       [](Values& v) {
         v.cid_rcv_gain = v.default_cid_rcv_gain = 11;
         v.dial_rcv_gain = v.default_dial_rcv_gain = 4;
       },
       "\n9,CID_RCV_GAIN=11\n10,DIAL_RCV_GAIN=4"},
      {"minus sign stores 0", "use_cfg=1 agc_mode=-3", [](Values& v) { v.agc_mode = 0; },
       "\n1,AGC_MODE=0"},
      {"equals at the very end", "use_cfg=1 call_direction=",
       [](Values& v) { v.call_direction = 255; }, "\n14,CALL_DIRECTION=255"},
      {"no equals after the key", "use_cfg=1 agc_mode", [](Values&) {}, ""},
      {"key after the cut word", "use_cfg=1 " + kCut + " agc_mode=3", [](Values&) {}, ""},
      {"use_cfg after the cut word", "agc_mode=3 " + kCut + " use_cfg=1", [](Values&) {}, ""},
      {"mention in free text takes the next equals", "use_cfg=1 see agc_mode below: voicecontrol=0",
       [](Values& v) {
         v.agc_mode = 0;
         v.voicecontrol = 0;
       },
       "\n1,AGC_MODE=0\n5,VOICECONTROL=0"},
      {"more than 8 blanks", "use_cfg=1 agc_mode=         7", [](Values& v) { v.agc_mode = 0; },
       "\n1,AGC_MODE=0"},
      {"a NUL hides nothing after it", "use_cfg=1\n\0agc_mode=3\n"s,
       [](Values& v) { v.agc_mode = 3; }, "\n1,AGC_MODE=3"},
      {"NULs before use_cfg", "\0\0\0use_cfg=1 ring_threshold=900"s,
       [](Values& v) { v.ring_threshold = 900; }, "\n2,ringthreshold=900"},
      {"a NUL ends a number",
       "use_cfg=1 agc_mode=1\0"
       "2"s,
       [](Values& v) { v.agc_mode = 1; }, "\n1,AGC_MODE=1"},
      {"beyond 2048 bytes ignored", "use_cfg=1" + std::string(2040, ' ') + "agc_mode=3",
       [](Values&) {}, ""},
      {"standard caller ID, low 8 bits", "use_cfg=1 cid_standard_mode=257",
       [](Values& v) { v.cid_standard_mode = 1; }, "\n18,CID_STANDARD_MODE=1"},
      {"standard DTMF, low 8 bits", "use_cfg=1 dtmf_standard_mode=513",
       [](Values& v) { v.dtmf_standard_mode = 1; }, "\n19,DTMF_STANDARD_MODE=1"},
      {"standard DTMF off", "use_cfg=1\ndtmf_standard_mode = 0\n", [](Values&) {},
       "\n19,DTMF_STANDARD_MODE=0"},
      {"all keys in table order",
       "dtmf_standard_mode=1 cid_standard_mode=1 ring_detect_mode=1 ring_times_continued=4 ring_voltage_threshold=70 call_direction=0 "
       "china_version_flag=2 cid_rcv_time_interval=1 dial_rcv_threshold=900 cid_rcv_threshold=20 "
       "dial_rcv_gain=2 cid_rcv_gain=1 record_file_format=0 line_open_thr=2 off_hook_thr=20 "
       "voicecontrol=0 line_type=2 cid_rcv_mode=1 ring_threshold=1000 agc_mode=2 use_cfg=1",
       [](Values& v) {
         v = Values{2, 1000, 1, 2, 0, 20.0, 1.5, 0, 1, 2, 1, 2, 20, 900, 60, 2, 0, 70, 4, 1, 1, 1};
       },
       "\n1,AGC_MODE=2\n2,ringthreshold=1000\n3,CID_RCV_MODE=1\n4,LINE_TYPE=2\n5,VOICECONTROL=0"
       "\n6,OFF_HOOK_THR18V=20.00\n7,LINE_OPEN_THR3V=1.50\n8,RECORD_FILE_FORMAT=0"
       "\n9,CID_RCV_GAIN=1\n10,DIAL_RCV_GAIN=2\n11,CID_RCV_THRESHOLD=20\n12,DIAL_RCV_THRESHOLD=900"
       "\n14,CID_RCV_TIME_INTERVAL=1200mS\n14,CHINA_VERSION_FLAG=2\n14,CALL_DIRECTION=0"
       "\n15,RING_VOLTAGE_THRESHOLD=70\n16,RING_TIMES_CONTINUED=4\n17,RING_DETECT_MODE=1"
       "\n18,CID_STANDARD_MODE=1\n19,DTMF_STANDARD_MODE=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetToDefaults();
    quelltap::testing::LogCapture log;
    ApplyText(c.text);
    Values expected;
    c.expect(expected);
    EXPECT_EQ(Current(), expected);
    EXPECT_EQ(log.text(), c.echo);
  }
  ResetToDefaults();
}

// Checks that the file is read from the current directory by start-up, and
// that a missing file keeps the defaults.
TEST(ConfigReader, FileInCurrentDirectory) {
  quelltap::testing::ScopedTempDir dir;
  ResetToDefaults();
  ReadConfigFile();
  EXPECT_EQ(Current(), Values{});
  EXPECT_EQ(Kv_Adder(7, 9), 1u);
  quelltap::testing::WriteFile("CARD_SET.DAT", "use_cfg=1\nchina_version_flag=300\n");
  ReadConfigFile();
  EXPECT_EQ(Kv_Adder(0, 0), 44u);
  // A file saved by an editor that pads with NULs (UTF-16 text or a
  // preallocated block): the key after them is read, the file stays as it was.
  const std::string padded = "use_cfg=1\0\0\0\0china_version_flag=9\n"s;
  quelltap::testing::WriteFile("CARD_SET.DAT", padded);
  ReadConfigFile();
  EXPECT_EQ(Kv_Adder(0, 0), 9u);
  EXPECT_EQ(quelltap::testing::ReadFile("CARD_SET.DAT"), padded);
  ResetToDefaults();
}

}  // namespace
}  // namespace quelltap::config
