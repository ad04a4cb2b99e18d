// The settings a process starts with. This binary is apart from the other
// config tests, which reset and change the settings: nothing here resets them
// before looking, and ctest runs each case in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::config {
namespace {

struct Setting {
  std::string name;
  double value;
  bool operator==(const Setting&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Setting& s) {
  return os << s.name << "=" << s.value;
}

// The documented built-in defaults, key by key; the gains' working values and
// the defaults their getters report both start at the key's default.
// cid_standard_mode, dtmf_standard_mode: caller ID and DTMF by the
// standards' rules only when set.
const std::vector<Setting> kDocumented = {
    {"agc_mode", 0},
    {"ring_threshold", 600},
    {"cid_rcv_mode", 0},
    {"line_type", 1},
    {"voicecontrol", 1},
    {"off_hook_thr", 18.0},
    {"line_open_thr", 3.0},
    {"record_file_format", 1},
    {"cid_rcv_gain", 3},
    {"default_cid_rcv_gain", 3},
    {"dial_rcv_gain", 4},
    {"default_dial_rcv_gain", 4},
    {"cid_rcv_threshold", 10},
    {"dial_rcv_threshold", 1000},
    {"cid_rcv_time_interval", 0},
    {"china_version_flag", 1},
    {"call_direction", 2},
    {"ring_voltage_threshold", 60},
    {"ring_times_continued", 8},
    {"ring_detect_mode", 0},
    {"cid_standard_mode", 0},
    {"dtmf_standard_mode", 0},
};

std::vector<Setting> Read() {
  const Settings& s = g_settings;
  return {
      {"agc_mode", static_cast<double>(s.agc_mode.load())},
      {"ring_threshold", static_cast<double>(s.ring_threshold.load())},
      {"cid_rcv_mode", static_cast<double>(s.cid_rcv_mode)},
      {"line_type", static_cast<double>(s.line_type)},
      {"voicecontrol", static_cast<double>(s.voicecontrol)},
      {"off_hook_thr", s.off_hook_thr},
      {"line_open_thr", s.line_open_thr},
      {"record_file_format", static_cast<double>(s.record_file_format)},
      {"cid_rcv_gain", static_cast<double>(s.cid_rcv_gain.load())},
      {"default_cid_rcv_gain", static_cast<double>(s.default_cid_rcv_gain)},
      {"dial_rcv_gain", static_cast<double>(s.dial_rcv_gain.load())},
      {"default_dial_rcv_gain", static_cast<double>(s.default_dial_rcv_gain)},
      {"cid_rcv_threshold", static_cast<double>(s.cid_rcv_threshold)},
      {"dial_rcv_threshold", static_cast<double>(s.dial_rcv_threshold)},
      {"cid_rcv_time_interval", static_cast<double>(s.cid_rcv_time_interval)},
      {"china_version_flag", static_cast<double>(s.china_version_flag)},
      {"call_direction", static_cast<double>(s.call_direction)},
      {"ring_voltage_threshold", static_cast<double>(s.ring_voltage_threshold)},
      {"ring_times_continued", static_cast<double>(s.ring_times_continued)},
      {"ring_detect_mode", static_cast<double>(s.ring_detect_mode)},
      {"cid_standard_mode", static_cast<double>(s.cid_standard_mode)},
      {"dtmf_standard_mode", static_cast<double>(s.dtmf_standard_mode)},
  };
}

// Taken while the program is still initialising its globals, before main and
// before any test: the settings must hold their defaults from the start, not
// from an initialiser that may run after this one.
const std::vector<Setting> kAtStart = Read();

// Checks every setting against its documented default, as the process
// starts and again as the first test runs.
TEST(FreshProcess, StartsWithTheDocumentedDefaults) {
  EXPECT_EQ(kAtStart, kDocumented);
  EXPECT_EQ(Read(), kDocumented);
}

// Checks, through the exports, that starting the library where no
// "CARD_SET.DAT" is keeps every default.
TEST(FreshProcess, StartingWithoutAFileKeepsTheDefaults) {
  quelltap::testing::ScopedTempDir dir;
  EXPECT_EQ(Kv_Adder(7, 9), 1u);
  EXPECT_EQ(Kv_GetDefaultCidRcvGain(), 3u);
  EXPECT_EQ(Kv_GetDefaultDialRcvGain(), 4u);
  {
    quelltap::testing::LogCapture log;
    EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0) << "no hardware";
  }
  EXPECT_EQ(Read(), kDocumented);
  EXPECT_EQ(Kv_Adder(0, 0), 1u);
  EXPECT_EQ(Kv_GetDefaultCidRcvGain(), 3u);
  EXPECT_EQ(Kv_GetDefaultDialRcvGain(), 4u);
  EXPECT_EQ(Kv_ReleaseCard(), 1);
  QSim_Reset();
}

// Checks that ResetToDefaults, after a text that sets every key and after the
// setters, brings back exactly the documented defaults.
TEST(FreshProcess, ResetAfterEveryKeyRestoresTheDefaults) {
  {
    quelltap::testing::LogCapture log;
    ApplyText(
        "use_cfg=1 agc_mode=2 ring_threshold=1000 cid_rcv_mode=1 line_type=2 voicecontrol=0 "
        "off_hook_thr=20 line_open_thr=2 record_file_format=0 cid_rcv_gain=1 dial_rcv_gain=2 "
        "cid_rcv_threshold=20 dial_rcv_threshold=900 cid_rcv_time_interval=1 china_version_flag=2 "
        "call_direction=0 ring_voltage_threshold=70 ring_times_continued=4 ring_detect_mode=1 "
        "cid_standard_mode=1 dtmf_standard_mode=1");
  }
  const std::vector<Setting> changed = Read();
  ASSERT_EQ(changed.size(), kDocumented.size());
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(changed[i], kDocumented[i]) << "the text leaves this setting as it was";
  }
  Kv_SetAgcMode(5);
  Kv_SetPhoneRingThreshold(1500);
  Kv_SetCidRcvGain(6);
  Kv_SetDialRcvGain(7);
  ResetToDefaults();
  EXPECT_EQ(Read(), kDocumented);
  EXPECT_EQ(Kv_Adder(0, 0), 1u);
}

}  // namespace
}  // namespace quelltap::config
