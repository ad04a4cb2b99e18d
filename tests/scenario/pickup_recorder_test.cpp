// The recorder of `quelltap run` records from the pick-up, on every card
// kind and line count: a call whose talk starts the moment the handset is
// lifted gives a WAV file holding every 20 ms block of the talk from the
// first, as one unbroken stream (a tone keeps its phase across the join of
// the kept blocks and the live ones), and a key pressed 0.2 s after the
// pick-up is in the call's digits. With record_from_pickup=0 in
// CARD_SET.DAT the same run starts its recordings at the off-hook message,
// as the library did before.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "sim/wav_io.h"
#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

const std::string kTool = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";

constexpr double kToneHz = 1010;  // 0.2 cycles more per block than a whole number
constexpr double kToneAmplitude = 8000;
constexpr double kTalkSeconds = 3.0;
constexpr size_t kBlock = 160;
constexpr size_t kTalkBlocks = static_cast<size_t>(kTalkSeconds * 50);

struct Device {
  const char* name;
  const char* json;
  uint32_t lines;
  size_t window_blocks;   // one step of the line analysis, in whole blocks (rounded up)
  size_t message_blocks;  // the off-hook pattern's low steps, in whole blocks (rounded down)
};

void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

const Device kDevices[] = {
    {"Usb1", R"({"kind": "usb", "lines": 1})", 1, 4, 12},
    {"Usb2", R"({"kind": "usb", "lines": 2})", 2, 4, 12},
    {"Usb4", R"({"kind": "usb", "lines": 4})", 4, 4, 12},
    {"Usb8", R"({"kind": "usb", "lines": 8})", 8, 4, 12},
    {"Usb16", R"({"kind": "usb", "lines": 16})", 16, 7, 25},
    {"Zq5810x4", R"({"kind": "zq5810", "lines": 4})", 4, 3, 12},
    {"Zq5810x8", R"({"kind": "zq5810", "lines": 8})", 8, 3, 12},
    {"Zq5810x16", R"({"kind": "zq5810", "lines": 16})", 16, 3, 12},
    {"Adc43", R"({"kind": "adc", "class": 67})", 8, 1, 8},
    {"Adc44", R"({"kind": "adc", "class": 68})", 16, 1, 8},
    {"Adc45", R"({"kind": "adc", "class": 69})", 4, 1, 8},
    {"Adc81", R"({"kind": "adc", "class": 129})", 8, 1, 8},
    {"Adc82", R"({"kind": "adc", "class": 130})", 16, 1, 8},
    {"Adc83", R"({"kind": "adc", "class": 131})", 8, 1, 8},
    {"Adc84", R"({"kind": "adc", "class": 132})", 16, 1, 8},
    {"Adc85", R"({"kind": "adc", "class": 133})", 4, 1, 8},
};

int RunTool(const std::string& args) {
  const std::string command = "'" + kTool + "' " + args + " >cmd.out 2>cmd.err";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The calls of a run by local line, in order.
std::map<uint32_t, std::vector<Json>> Calls(const std::string& dir) {
  std::map<uint32_t, std::vector<Json>> calls;
  std::istringstream in(ReadFile(dir + "/calls.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const Json e = Json::parse(line);
    calls[e["local_line"].get<uint32_t>()].push_back(e);
  }
  return calls;
}

// The samples of a GSM WAV file, decoded by sox.
std::vector<int16_t> Decoded(const std::string& wav) {
  const std::string pcm = wav + ".pcm.wav";
  const std::string cmd = "sox '" + wav + "' -e signed-integer -b 16 '" + pcm + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadLineWav(pcm);
}

// What the WAV holds of the tone: its 20 ms blocks, and the tone's phase in
// each (against the WAV's own sample clock).
struct ToneBlocks {
  size_t first = 0;           // index of the first block that carries the tone
  size_t count = 0;           // blocks carrying the tone
  std::vector<double> phase;  // radians, per block from `first` on
};

ToneBlocks Analyse(const std::vector<int16_t>& x) {
  ToneBlocks t;
  bool seen = false;
  const double w = 2 * std::numbers::pi * kToneHz / 8000;
  for (size_t b = 0; (b + 1) * kBlock <= x.size(); ++b) {
    double energy = 0, re = 0, im = 0;
    for (size_t k = 0; k < kBlock; ++k) {
      const size_t n = b * kBlock + k;
      energy += double(x[n]) * x[n];
      re += x[n] * std::cos(w * n);
      im -= x[n] * std::sin(w * n);
    }
    // More than half the tone's power: the block is (mostly) talk.
    const bool tone = energy / kBlock > 0.5 * kToneAmplitude * kToneAmplitude / 2;
    if (!tone) continue;
    if (!seen) t.first = b;
    seen = true;
    ++t.count;
    t.phase.push_back(std::atan2(im, re));
  }
  return t;
}

// The largest change of the tone's phase between two neighbouring talk
// blocks (the phase of a continuous tone stays put; a lost or doubled block
// moves it by 0.2 cycles, 72 degrees), leaving out the first and last two
// blocks, where the tone starts and stops.
double LargestPhaseStep(const ToneBlocks& t) {
  double largest = 0;
  for (size_t i = 3; i + 2 < t.phase.size(); ++i) {
    double d = std::remainder(t.phase[i] - t.phase[i - 1], 2 * std::numbers::pi);
    largest = std::max(largest, std::abs(d) * 180 / std::numbers::pi);
  }
  return largest;
}

class PickupRecorder : public ::testing::TestWithParam<Device> {
 protected:
  // Two calls: the tone on the last line, then on line 0 a caller number
  // sent as keys after the first ring and the tone with key 5 0.2 s after the
  // pick-up. Both start to talk when answered.
  void WriteScenario() {
    std::vector<int16_t> tone(static_cast<size_t>(kTalkSeconds * 8000));
    for (size_t n = 0; n < tone.size(); ++n) {
      tone[n] = static_cast<int16_t>(kToneAmplitude *
                                     std::cos(2 * std::numbers::pi * kToneHz * n / 8000));
    }
    WriteLineWav(dir_.File("tone.wav"), tone);
    const uint32_t last = GetParam().lines - 1;
    WriteFile(
        dir_.File("s.json"), std::string(R"({"devices": [)") + GetParam().json + R"(], "calls": [
      {"line": )" + std::to_string(last) +
                                 R"(, "at": 0.5, "rings": 1, "talk": 3.0, "audio": "tone.wav"},
      {"line": 0, "at": 8.0, "rings": 2, "talk": 3.0, "audio": "tone.wav",
       "caller_id": {"format": "dtmf", "digits": "D5550199C"},
       "dtmf": "5", "dtmf_at": 0.2}]})");
  }

  ScopedTempDir dir_;
};

// Checks the whole talk, the join and the key with the recorder's setting.
TEST_P(PickupRecorder, WavHoldsTheWholeTalkAndTheKeyAfterThePickUp) {
  WriteScenario();
  ASSERT_EQ(RunTool("run s.json --speed 0 --no-table --out out"), 0) << ReadFile("cmd.err");
  auto calls = Calls(dir_.File("out"));
  const uint32_t last = GetParam().lines - 1;
  ASSERT_EQ(calls[last].size(), last == 0 ? 2u : 1u) << ReadFile(dir_.File("out/calls.jsonl"));
  const Json& talk = calls[last][0];
  ASSERT_TRUE(talk["wav"].is_string()) << talk.dump();
  const ToneBlocks t = Analyse(Decoded(dir_.File("out/" + talk["wav"].get<std::string>())));
  // Every block of the talk: the lift may fall inside a block, which then
  // carries less than half the tone.
  EXPECT_GE(t.count, kTalkBlocks - 1);
  EXPECT_LE(t.count, kTalkBlocks + 1);
  // The file begins at most one analysis window and one block before it.
  EXPECT_LE(t.first, GetParam().window_blocks + 1);
  // One unbroken stream: the kept blocks and the live ones join seamlessly.
  EXPECT_LT(LargestPhaseStep(t), 25.0);

  // The key is the call's; the caller number's keys, stored before the
  // pick-up, are not.
  const Json& keyed = calls[0].back();
  EXPECT_EQ(keyed["digits"], "5") << keyed.dump();
  EXPECT_EQ(keyed["number"], "5550199") << keyed.dump();
  EXPECT_FALSE(fs::exists(dir_.File("out/" + keyed["record"].get<std::string>())));
}

// Checks today's start with the setting switched off in CARD_SET.DAT: the
// recording begins at the off-hook message and misses the first part, and
// the off-hook step empties the keys pressed before it.
TEST_P(PickupRecorder, WithTheSettingOffTheWavMissesTheStartOfTheTalk) {
  WriteScenario();
  const std::string config = "use_cfg=1\nrecord_from_pickup=0\n";
  WriteFile(dir_.File("CARD_SET.DAT"), config);
  ASSERT_EQ(RunTool("run s.json --speed 0 --no-table --out out"), 0) << ReadFile("cmd.err");
  EXPECT_EQ(ReadFile(dir_.File("CARD_SET.DAT")), config);
  auto calls = Calls(dir_.File("out"));
  const uint32_t last = GetParam().lines - 1;
  ASSERT_FALSE(calls[last].empty());
  const Json& talk = calls[last][0];
  ASSERT_TRUE(talk["wav"].is_string()) << talk.dump();
  const ToneBlocks t = Analyse(Decoded(dir_.File("out/" + talk["wav"].get<std::string>())));
  // The tone is on when the file begins (a decoder from rest may take a
  // block to reach its level).
  EXPECT_LE(t.first, 1u);
  // It misses at least the off-hook pattern's four windows (eight blocks
  // on ADC cards) less a block, and at most one window more.
  const Device& d = GetParam();
  EXPECT_LE(t.count, kTalkBlocks - d.message_blocks + 1);
  EXPECT_GE(t.count, kTalkBlocks - d.message_blocks - d.window_blocks - 1);
  // And the key 0.2 s after the pick-up is emptied with the ringing's
  // digits wherever the off-hook message comes after it (not on ADC cards).
  const Json& keyed = calls[0].back();
  EXPECT_EQ(keyed["digits"], d.message_blocks * 20 > 200 ? "" : "5") << keyed.dump();
  EXPECT_EQ(keyed["number"], "5550199") << keyed.dump();
}

// The line audio of a record file (34-byte frames, hook byte last),
// decoded by sox as plain GSM 06.10 frames.
std::vector<int16_t> DecodedRecord(const std::string& rec) {
  const std::string bytes = ReadFile(rec);
  std::string frames;
  for (size_t at = 0; at + 34 <= bytes.size(); at += 34) frames.append(bytes, at, 33);
  WriteFile(rec + ".gsm", frames);
  const std::string pcm = rec + ".wav";
  const std::string cmd = "sox '" + rec + ".gsm' -e signed-integer -b 16 '" + pcm + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadLineWav(pcm);
}

// Checks that the recorder keeps what a CARD_SET.DAT in use sets and adds
// recording from the pick-up to it: with record_file_format=0 the record
// file stays, and it begins at the pick-up; the file itself is untouched.
TEST(PickupRecorderConfig, KeepsTheSettingsOfACardSetInUse) {
  ScopedTempDir dir;
  std::vector<int16_t> tone(static_cast<size_t>(kTalkSeconds * 8000));
  for (size_t n = 0; n < tone.size(); ++n) {
    tone[n] =
        static_cast<int16_t>(kToneAmplitude * std::cos(2 * std::numbers::pi * kToneHz * n / 8000));
  }
  WriteLineWav(dir.File("tone.wav"), tone);
  WriteFile(dir.File("s.json"), R"({"devices": [{"kind": "usb", "lines": 4}], "calls": [
      {"line": 2, "at": 0.5, "rings": 1, "talk": 3.0, "audio": "tone.wav"}]})");
  const std::string config = "use_cfg=1\r\nrecord_file_format=0\r\n";
  WriteFile(dir.File("CARD_SET.DAT"), config);
  ASSERT_EQ(RunTool("run s.json --speed 0 --no-table --out out"), 0) << ReadFile("cmd.err");
  EXPECT_EQ(ReadFile(dir.File("CARD_SET.DAT")), config);
  const std::string log = ReadFile(dir.File("out/library.log"));
  EXPECT_NE(log.find("8,RECORD_FILE_FORMAT=0"), std::string::npos) << log;
  EXPECT_NE(log.find("20,RECORD_FROM_PICKUP=1"), std::string::npos) << log;
  auto calls = Calls(dir.File("out"));
  ASSERT_EQ(calls[2].size(), 1u);
  EXPECT_TRUE(calls[2][0]["wav"].is_null()) << calls[2][0].dump();
  const ToneBlocks t =
      Analyse(DecodedRecord(dir.File("out/" + calls[2][0]["record"].get<std::string>())));
  EXPECT_GE(t.count, kTalkBlocks - 1);
  EXPECT_LE(t.first, 5u);
  EXPECT_LT(LargestPhaseStep(t), 25.0);
}

INSTANTIATE_TEST_SUITE_P(Devices, PickupRecorder, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<Device>& i) { return i.param.name; });

}  // namespace
}  // namespace quelltap::simworld
