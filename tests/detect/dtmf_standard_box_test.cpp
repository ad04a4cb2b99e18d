// The standards DTMF receiver from outside: a simulated USB box started with
// "CARD_SET.DAT" setting dtmf_standard_mode (or not), keys from spandsp's
// generator played into a line in a call, read back with Kv_GetDtmfStr; and
// `quelltap detect --dtmf-standard` on a WAV file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "config/settings.h"
#include "data/speech.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "quelltap/sim_line.h"
#include "sim/wav_io.h"
#include "support/test_support.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

constexpr char kKeyChars[] = "0123456789ABCD*#";
constexpr const char* kAllKeys = "123A456B789C*0#D";

std::vector<int16_t> Keys(const std::string& keys, int level, int on_ms, int off_ms) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level, 0);
  dtmf_tx_set_timing(tx, on_ms, off_ms);
  dtmf_tx_put(tx, keys.c_str(), -1);
  std::vector<int16_t> out(1600, 0);
  int16_t buf[160];
  for (int n; (n = dtmf_tx(tx, buf, 160)) > 0;) out.insert(out.end(), buf, buf + n);
  dtmf_tx_free(tx);
  out.resize(out.size() + 1600, 0);
  return out;
}

// A tone pair off the key frequencies from spandsp's tone generator.
std::vector<int16_t> Pair(int low_hz, int high_hz, int level, int on_ms, int off_ms, int count) {
  tone_gen_descriptor_t* desc =
      tone_gen_descriptor_init(nullptr, low_hz, level, high_hz, level, on_ms, off_ms, 0, 0, 1);
  tone_gen_state_t* gen = tone_gen_init(nullptr, desc);
  std::vector<int16_t> out(1600, 0);
  const size_t end = out.size() + static_cast<size_t>((on_ms + off_ms) * count) * 8;
  int16_t buf[160];
  while (out.size() < end) {
    const int n = tone_gen(gen, buf, 160);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  tone_gen_free(gen);
  tone_gen_descriptor_free(desc);
  out.resize(end + 1600, 0);
  return out;
}

// What Kv_GetDtmfStr hands out, as key characters ('?' for another value).
std::string Text(const std::vector<uint32_t>& codes) {
  std::string s;
  for (uint32_t c : codes) s += c < 16 ? kKeyChars[c] : '?';
  return s;
}

class StandardDtmfBox : public ::testing::Test {
 protected:
  // Starts a 4-line box with `config` as "CARD_SET.DAT", line 0 idle and
  // line 1 in a call.
  void Start(const std::string& config) {
    QSim_Reset();
    quelltap::config::ResetToDefaults();  // the file sets only what it names
    WriteFile("CARD_SET.DAT", config);
    box_ = QSim_AddUsbBox(4, 9);
    QSim_SetLineVoltage(box_, 0, QSIM_ON_HOOK_VOLTS, 0);
    QSim_SetLineVoltage(box_, 1, QSIM_OFF_HOOK_VOLTS, 0);
    {
      quelltap::testing::LogCapture log;
      ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
      echo_ = log.text();
    }
    device_ = KV_GetDevHandle(0);
    QSim_SleepMs(2500);  // the off-hook line's history settles
    Kv_ReadyReceiveDtmf(device_, 1);
    Kv_ReadyReceiveDtmf(device_, 0);
    Kv_ReadyReceiveCid(device_, 0);
  }
  void TearDown() override {
    Kv_ReleaseCard();
    QSim_Reset();
    quelltap::config::ResetToDefaults();
  }
  std::vector<uint32_t> Play(const std::vector<int16_t>& s) {
    QSim_QueueLineAudio(box_, 1, s.data(), static_cast<uint32_t>(s.size()));
    for (int n = 0; n < 30000 && QSim_QueuedLineAudio(box_, 1) != 0; ++n) QSim_SleepMs(20);
    QSim_SleepMs(300);
    // The documented mode hands out 255 for a consumed key A..D too.
    std::vector<uint32_t> codes;
    for (int n = 0; n < 600; ++n) {
      const uint32_t c = Kv_GetDtmfStr(device_, 1);
      if (c != 255) codes.push_back(c);
    }
    return codes;
  }

  ScopedTempDir dir_;
  uint32_t box_ = 0;
  uint32_t device_ = 0;
  std::string echo_;
};

// Checks the setting end to end: the key is echoed; every key at -10 and at
// -25 dBm0 per tone comes out once and in order, A to D as codes 10 to 13;
// keys 3.5 % off frequency, keys of 23 ms and five seconds of speech give
// nothing; the file is left as it was.
TEST_F(StandardDtmfBox, KeysThroughTheExports) {
  const std::string config = "use_cfg=1\ndtmf_standard_mode=1\n";
  Start(config);
  EXPECT_NE(echo_.find("\n19,DTMF_STANDARD_MODE=1"), std::string::npos) << echo_;
  const std::vector<uint32_t> expect = {1, 2, 3, 10, 4, 5, 6, 11, 7, 8, 9, 12, 14, 0, 15, 13};
  EXPECT_EQ(Play(Keys(kAllKeys, -10, 50, 50)), expect);
  EXPECT_EQ(Play(Keys(kAllKeys, -25, 50, 50)), expect);
  EXPECT_EQ(Text(Play(Pair(797, 1336, -10, 60, 60, 8))), "");
  EXPECT_EQ(Text(Play(Pair(770, 1477 * 965 / 1000, -10, 60, 60, 8))), "");
  EXPECT_EQ(Text(Play(Keys(kAllKeys, -10, 23, 40))), "");
  EXPECT_EQ(Text(Play(quelltap::testing::SpeechSamples())), "");
  EXPECT_EQ(Kv_GetDtmfStr(device_, 1), 255u);
  EXPECT_EQ(ReadFile("CARD_SET.DAT"), config);
}

// Checks that a caller number sent as keys to an idle line (D, digits, C)
// is decoded by Kv_GetCidStr in the standards mode, from keys at -20 dBm0.
TEST_F(StandardDtmfBox, CallerNumberSentAsKeys) {
  Start("use_cfg=1\ndtmf_standard_mode=1\n");
  const std::vector<int16_t> s = Keys("D5551234C", -20, 70, 70);
  QSim_QueueLineAudio(box_, 0, s.data(), static_cast<uint32_t>(s.size()));
  char date[96] = {}, number[520] = {}, name[96] = {};
  int32_t got = 0;
  for (int n = 0; n < 250 && got == 0; ++n) {
    QSim_SleepMs(20);
    got = Kv_GetCidStr(device_, 0, date, number, name);
  }
  ASSERT_EQ(got, 1);
  EXPECT_STREQ(number, "5551234");
  EXPECT_STREQ(date, "");
}

// Checks that without the setting the documented detector runs as before:
// keys A to D are consumed unreported, the key 3.5 % off frequency that the
// standards mode rejects is reported, keys at -25 dBm0 are not.
TEST_F(StandardDtmfBox, DocumentedModeWithoutTheSetting) {
  Start("use_cfg=1\n");
  EXPECT_EQ(echo_.find("DTMF_STANDARD_MODE"), std::string::npos) << echo_;
  EXPECT_EQ(Text(Play(Keys(kAllKeys, -10, 50, 50))), "123456789*0#");
  EXPECT_EQ(Text(Play(Pair(797, 1336, -10, 60, 60, 8))), "55555555");
  // Below the digit threshold of the documented pass (dial_rcv_threshold).
  EXPECT_EQ(Text(Play(Keys(kAllKeys, -25, 50, 50))), "");
}

using Result = quelltap::testing::ToolResult;

Result Quelltap(const std::string& args, const std::string& env = "") {
  return quelltap::testing::RunQuelltap(args, env);
}

std::string Digits(const std::string& out) {
  std::string keys;
  for (size_t at = out.find("\"digit\": \""); at != std::string::npos;
       at = out.find("\"digit\": \"", at + 1)) {
    keys += out[at + 10];
  }
  return keys;
}

// Checks `quelltap detect --dtmf-standard`: keys A to D are printed, a key
// off frequency is not; without the flag A to D are not printed; the
// current directory's "CARD_SET.DAT" and the temporary directory are left
// as they were.
TEST(StandardDtmfCommand, DetectFlag) {
  ScopedTempDir dir;
  const std::string config = "use_cfg=1\ndtmf_standard_mode=0\n";
  WriteFile("CARD_SET.DAT", config);
  fs::create_directory(dir.File("tmp"));
  const std::string env = "TMPDIR='" + dir.File("tmp") + "'";
  std::vector<int16_t> s = Keys(kAllKeys, -20, 60, 60);
  const std::vector<int16_t> off = Pair(941, 1633 * 1035 / 1000 + 1, -10, 60, 60, 1);
  s.insert(s.end(), off.begin(), off.end());
  quelltap::simworld::WriteLineWav(dir.File("in.wav"), s);
  Result r = Quelltap("detect in.wav --hook off --dtmf-standard", env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Digits(r.out), kAllKeys) << r.out;
  EXPECT_EQ(ReadFile("CARD_SET.DAT"), config);
  EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
  r = Quelltap("detect in.wav --hook off", env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Digits(r.out), "123456789*0#") << r.out;
}

}  // namespace

namespace {

// Checks `quelltap detect` without the flag in a folder whose "CARD_SET.DAT"
// has use_cfg=1 and dtmf_standard_mode=1: the standards receiver runs (keys
// A to D printed) on signals a user meets, a DC offset of 3 % of full scale,
// mains hum at the tones' level, a key held for a second at reverse twist in
// noise (printed once), every key at -8 dB of twist; the folder's file is
// left as it was and nothing else is left in the folder.
TEST(StandardDtmfCommand, CardSetInTheFolderAndHardSignals) {
  ScopedTempDir dir;
  const std::string folder = dir.File("line");
  fs::create_directory(folder);
  const std::string config = "use_cfg=1\ndtmf_standard_mode=1\n";
  WriteFile(folder + "/CARD_SET.DAT", config);
  std::vector<int16_t> s = Keys(kAllKeys, -20, 50, 50);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(s[i] + 983 + 2279 * std::sin(2 * 3.14159265358979 * 50 * i / 8000));
  }
  // The same keys at -8 dB of twist, then "#" held for a second with noise
  // 12 dB below its weaker tone.
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, -10, -8);
  dtmf_tx_set_timing(tx, 40, 40);
  dtmf_tx_put(tx, kAllKeys, -1);
  int16_t buf[160];
  for (int n; (n = dtmf_tx(tx, buf, 160)) > 0;) s.insert(s.end(), buf, buf + n);
  dtmf_tx_set_level(tx, -10, -8);
  dtmf_tx_set_timing(tx, 1000, 300);
  dtmf_tx_put(tx, "#", -1);
  std::vector<int16_t> held;
  for (int n; (n = dtmf_tx(tx, buf, 160)) > 0;) held.insert(held.end(), buf, buf + n);
  dtmf_tx_free(tx);
  awgn_state_t* noise = awgn_init_dbm0(nullptr, 7, -30.0f);
  for (int16_t& x : held) x = static_cast<int16_t>(std::clamp(x + awgn(noise), -32768, 32767));
  awgn_free(noise);
  s.insert(s.end(), held.begin(), held.end());
  quelltap::simworld::WriteLineWav(dir.File("in.wav"), s);
  const std::string tool = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";
  const int status = std::system(("cd '" + folder + "' && '" + tool + "' detect '" +
                                  dir.File("in.wav") + "' --hook off >'" + dir.File("out") +
                                  "' 2>'" + dir.File("err") + "'")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir.File("err"));
  EXPECT_EQ(Digits(ReadFile(dir.File("out"))), std::string(kAllKeys) + kAllKeys + "#");
  EXPECT_EQ(ReadFile(folder + "/CARD_SET.DAT"), config);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

}  // namespace
