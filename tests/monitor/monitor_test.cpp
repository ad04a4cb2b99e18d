// Listening and playback through the simulated sound card, end to end: a
// simulated USB box feeds the pass, the pass the monitor buffer, the input
// thread the output thread, and the output device the WAV file read back
// here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "codec/gsm.h"
#include "monitor/monitor.h"
#include "monitor/play_file.h"
#include "monitor/wave_support.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap {
namespace {

using Block = std::array<int16_t, kBlockSamples>;

constexpr double kLineToneHz = 1000;  // on line 3 of the box
constexpr double kFileToneHz = 500;   // in the record files

void QT_CALL LineTone(void*, uint64_t first, int16_t* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * kLineToneHz *
                                                      static_cast<double>(first + i) / 8000));
  }
}

// A record file of `frames` frames of a tone, coded from a fresh state.
std::string RecordFile(const testing::ScopedTempDir& dir, const std::string& name,
                       uint32_t frames) {
  codec::GSMPARA encoder;
  std::string bytes;
  for (uint32_t f = 0; f < frames; ++f) {
    int16_t samples[kBlockSamples];
    for (uint32_t i = 0; i < kBlockSamples; ++i) {
      const double n = static_cast<double>(f * kBlockSamples + i);
      samples[i] =
          static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * kFileToneHz * n / 8000));
    }
    uint8_t frame[codec::kRecordFrameBytes];
    codec::EncodeRecordFrame(encoder, samples, f % 2 == 0, frame);
    bytes.append(reinterpret_cast<const char*>(frame), sizeof frame);
  }
  const std::string path = dir.File(name);
  testing::WriteFile(path, bytes);
  return path;
}

// The codec's Decode frame of frames first.. of the file, from a fresh state.
std::vector<Block> Decoded(const std::string& path, uint32_t first) {
  const std::string bytes = testing::ReadFile(path);
  codec::GSMPARA decoder;
  std::vector<Block> out;
  for (size_t at = first * codec::kRecordFrameBytes; at + codec::kRecordFrameBytes <= bytes.size();
       at += codec::kRecordFrameBytes) {
    Block b{};
    codec::DecodeFrame(decoder, reinterpret_cast<const uint8_t*>(bytes.data() + at), b.data());
    out.push_back(b);
  }
  return out;
}

bool Silent(const Block& b) {
  for (int16_t s : b) {
    if (s != 0) return false;
  }
  return true;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSim_Reset();
    wav_path_ = dir_.File("out.wav");
    QSim_SetWaveOutFile(wav_path_.c_str());
  }

  void TearDown() override {
    Kv_ReleaseCard();
    QSim_Reset();
  }

  // One 4-line box whose line 3 carries a 1 kHz tone.
  void StartWithBox() {
    box_ = QSim_AddUsbBox(4, 9);
    QSim_SetLineAudioSource(box_, 3, &LineTone, nullptr);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    device_ = KV_GetDevHandle(0);
    for (int n = 0; n < 200 && Kv_GetLineIdNumber(device_) != 4; ++n) QSim_SleepMs(20);
    ASSERT_EQ(Kv_GetLineIdNumber(device_), 4u);
  }

  uint32_t Filled() const { return monitor::FilledBlocks(); }
  void RunBlocks(uint32_t blocks) { ASSERT_TRUE(testing::WaitFilledBlocks(Filled() + blocks)); }

  // After Kv_ReleaseCard: what the output played, block by block; every
  // frame must carry the same sample left and right.
  std::vector<Block> PlayedBlocks() {
    const testing::StereoWav wav = testing::ReadStereoWav(wav_path_);
    EXPECT_TRUE(wav.ok);
    EXPECT_EQ(wav.left.size() % kBlockSamples, 0u);
    EXPECT_EQ(wav.left, wav.right);
    std::vector<Block> blocks(wav.left.size() / kBlockSamples);
    for (size_t b = 0; b < blocks.size(); ++b) {
      std::copy_n(wav.left.begin() + b * kBlockSamples, kBlockSamples, blocks[b].begin());
    }
    return blocks;
  }

  testing::ScopedTempDir dir_;
  std::string wav_path_;
  uint32_t box_ = 0;
  uint32_t device_ = 0;
};

// Checks that the listened line's tone reaches both channels of the output
// and that the output is silent before listening and after it stops.
TEST_F(MonitorTest, ListenedLineIsHeardUntilStopped) {
  StartWithBox();
  RunBlocks(5);
  Kv_StartListenLine(device_, 3);
  const uint32_t listen_from = Filled();
  RunBlocks(50);
  Kv_StopListenLine();
  const uint32_t stopped_at = Filled();
  RunBlocks(25);
  Kv_ReleaseCard();

  const std::vector<Block> blocks = PlayedBlocks();
  ASSERT_GE(blocks.size(), stopped_at + 20);
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    if (b < listen_from || b >= stopped_at) {
      EXPECT_TRUE(Silent(blocks[b]));
    } else if (b >= listen_from + 3) {
      EXPECT_GT(testing::ToneFraction(blocks[b].data(), kBlockSamples, kLineToneHz), 0.95);
      EXPECT_GT(*std::max_element(blocks[b].begin(), blocks[b].end()), 7000);
    }
  }
}

enum class Refresh { kCardStalls, kBoxUnplugged, kLineBeyondTheCard };

class StaleMonitorTest : public MonitorTest, public ::testing::WithParamInterface<Refresh> {};

// Checks that once nothing rewrites the monitor buffer of the listened line
// (its PCI card stalls, its box is unplugged, or the line selected lies
// beyond the card's lines) the output falls silent after at most one
// repeated block, rather than repeating the last block for good.
TEST_P(StaleMonitorTest, SilenceAfterAtMostOneRepeatedBlock) {
  uint32_t pci = 0;
  if (GetParam() == Refresh::kCardStalls) {
    pci = QSim_AddPciCard(QSIM_PCI_ZQ5810, 4);
    QSim_SetLineAudioSource(pci, 3, &LineTone, nullptr);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    device_ = KV_GetDevHandle(0);
  } else {
    StartWithBox();
  }
  Kv_StartListenLine(device_, 3);
  const uint32_t listen_from = Filled();
  RunBlocks(30);
  const uint32_t stale_from = Filled();
  switch (GetParam()) {
    case Refresh::kCardStalls: QSim_SetPciStalled(pci, 1); break;
    case Refresh::kBoxUnplugged: ASSERT_EQ(QSim_UnplugUsbBox(box_), 1); break;
    case Refresh::kLineBeyondTheCard:
      Kv_StartListenLine(device_, 6);
      ASSERT_EQ(monitor::g_monitor.listened_line.load(), 6u);
      break;
  }
  RunBlocks(40);
  Kv_ReleaseCard();

  const std::vector<Block> blocks = PlayedBlocks();
  ASSERT_GE(blocks.size(), stale_from + 30);
  for (uint32_t b = listen_from + 3; b < stale_from; ++b) {
    EXPECT_GT(testing::ToneFraction(blocks[b].data(), kBlockSamples, kLineToneHz), 0.95) << b;
  }
  // What the line sent last, then that block once more at most.
  uint32_t last_heard = stale_from;
  for (uint32_t b = stale_from; b < blocks.size(); ++b) {
    if (!Silent(blocks[b])) last_heard = b;
  }
  EXPECT_LE(last_heard, stale_from + 3);
  for (uint32_t b = stale_from + 2; b < blocks.size(); ++b) {
    EXPECT_FALSE(!Silent(blocks[b]) && blocks[b] == blocks[b - 1] && blocks[b] == blocks[b - 2])
        << "block " << b << " heard a third time";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, StaleMonitorTest,
                         ::testing::Values(Refresh::kCardStalls, Refresh::kBoxUnplugged,
                                           Refresh::kLineBeyondTheCard));

struct PlayCase {
  uint32_t frames;
  uint32_t offset;       // bytes
  uint32_t first_frame;  // the frame the offset leads to
};

class PlayFileTest : public MonitorTest, public ::testing::WithParamInterface<PlayCase> {};

// Checks that a record file plays as exactly its decoded frames, one block
// per tick from the start offset on, then silence, and that
// Kv_CheckPlayFileEnd turns to 1 at the tick that finds the end.
TEST_P(PlayFileTest, PlaysDecodedFramesThenSilence) {
  const PlayCase c = GetParam();
  StartWithBox();
  const std::string path = RecordFile(dir_, "call.rec", c.frames);
  const std::vector<Block> expected = Decoded(path, c.first_frame);
  const uint32_t played = c.frames - c.first_frame;
  ASSERT_EQ(expected.size(), played);

  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);
  RunBlocks(5);
  const uint32_t start = Filled();
  ASSERT_EQ(Kv_StartPlayFile(device_, 7, path.c_str(), c.offset), 1);
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 0);
  ASSERT_TRUE(testing::WaitFilledBlocks(start + played));
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 0);
  ASSERT_TRUE(testing::WaitFilledBlocks(start + played + 1));
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);
  RunBlocks(20);
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
  Kv_ReleaseCard();

  const std::vector<Block> blocks = PlayedBlocks();
  ASSERT_GE(blocks.size(), start + played + 10);
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    if (b >= start && b < start + played) {
      EXPECT_EQ(blocks[b], expected[b - start]);
    } else {
      EXPECT_TRUE(Silent(blocks[b]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlayFileTest,
                         ::testing::Values(PlayCase{50, 0, 0}, PlayCase{100, 1700, 50}));

// Checks that playing a file ends listening (and silence, not the line,
// follows the file's end), and that listening ends a file.
TEST_F(MonitorTest, ListeningAndPlayingExcludeEachOther) {
  StartWithBox();
  const std::string path = RecordFile(dir_, "short.rec", 20);
  Kv_StartListenLine(device_, 3);
  RunBlocks(10);
  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  EXPECT_EQ(monitor::g_monitor.listened_card.load(), monitor::kNoCard);
  EXPECT_EQ(monitor::g_monitor.listened_line.load(), monitor::kNoLine);
  const uint32_t play_from = Filled();
  RunBlocks(40);
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);

  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  Kv_StartListenLine(device_, 3);
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);
  EXPECT_EQ(monitor::g_monitor.listened_line.load(), 3u);
  RunBlocks(5);
  Kv_ReleaseCard();

  const std::vector<Block> blocks = PlayedBlocks();
  ASSERT_GE(blocks.size(), play_from + 40);
  for (uint32_t b = play_from; b < play_from + 20; ++b) {
    SCOPED_TRACE(b);
    EXPECT_LT(testing::ToneFraction(blocks[b].data(), kBlockSamples, kLineToneHz), 0.05);
    EXPECT_FALSE(Silent(blocks[b]));
  }
  for (uint32_t b = play_from + 20; b < play_from + 40; ++b) EXPECT_TRUE(Silent(blocks[b])) << b;
}

// Checks the selection rules: a line of 16 or an unknown card changes
// nothing, DeviceHandle 0 takes a global line number, and a play file that
// does not open stops the previous one but leaves the selection.
TEST_F(MonitorTest, SelectionFollowsTheAddressingRules) {
  QSim_AddUsbBox(4, 9);
  StartWithBox();  // the second box: global lines 4..7
  const uint32_t second = KV_GetDevHandle(1);
  for (int n = 0; n < 200 && Kv_GetLineIdNumber(second) != 4; ++n) QSim_SleepMs(20);
  auto& m = monitor::g_monitor;
  Kv_StartListenLine(0, 5);
  EXPECT_EQ(m.listened_card.load(), second);
  EXPECT_EQ(m.listened_line.load(), 1u);
  Kv_StartListenLine(0, 2);
  EXPECT_NE(second, KV_GetDevHandle(0));
  EXPECT_EQ(m.listened_card.load(), KV_GetDevHandle(0));
  EXPECT_EQ(m.listened_line.load(), 2u);
  Kv_StartListenLine(second, 16);
  Kv_StartListenLine(0xFFFFFFF0u, 1);
  Kv_StartListenLine(0, 8);
  EXPECT_EQ(m.listened_card.load(), KV_GetDevHandle(0));
  EXPECT_EQ(m.listened_line.load(), 2u);

  const std::string missing = dir_.File("missing.rec");
  EXPECT_EQ(Kv_StartPlayFile(0, 0, missing.c_str(), 0), 0);
  EXPECT_EQ(Kv_StartPlayFile(0, 0, nullptr, 0), 0);
  EXPECT_EQ(m.listened_line.load(), 2u);

  const std::string path = RecordFile(dir_, "a.rec", 100);
  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  EXPECT_EQ(Kv_StartPlayFile(0, 0, missing.c_str(), 0), 0);
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
  Kv_StopPlayFile(0, 0);
  Kv_StopListenLine();
  EXPECT_EQ(m.listened_card.load(), monitor::kNoCard);
  EXPECT_EQ(m.listened_line.load(), monitor::kNoLine);
}

// Checks that an input buffer with a short byte count gives no output block.
TEST_F(MonitorTest, ShortInputBuffersAreRequeuedWithoutOutput) {
  QSim_ShortWaveInBuffers(3);
  StartWithBox();
  for (int i = 0; i < 1000 && QSim_WaveInBuffers() < 30; ++i) QSim_SleepMs(1);
  QSim_SleepMs(1);
  EXPECT_EQ(QSim_WaveInBuffers() - Filled(), 3u);
}

struct DeviceCase {
  int32_t input, output;
  const char* text;
};

class MissingDeviceTest : public MonitorTest, public ::testing::WithParamInterface<DeviceCase> {};

// Checks that a missing sound device leaves its text while the cards start,
// the selection exports work and nothing is played or read.
TEST_P(MissingDeviceTest, CardsStartWithoutSound) {
  const DeviceCase c = GetParam();
  QSim_SetWaveDevices(c.input, c.output);
  StartWithBox();
  char text[1024];
  Kv_GetCardError(text);
  EXPECT_STREQ(text, c.text);

  Kv_StartListenLine(device_, 3);
  EXPECT_EQ(monitor::g_monitor.listened_line.load(), 3u);
  const std::string path = RecordFile(dir_, "a.rec", 10);
  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  QSim_SleepMs(500);
  const bool sound = c.input != 0 && c.output != 0;
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), sound ? 1 : 0);
  EXPECT_EQ(Filled() > 0, sound);
  EXPECT_EQ(Kv_ReleaseCard(), 1);
  for (int i = 0; i < 1000 && QSim_LiveThreadCount() != 0; ++i) QSim_SleepMs(1);
  EXPECT_EQ(QSim_LiveThreadCount(), 0u);
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, MissingDeviceTest,
                         ::testing::Values(DeviceCase{0, 1, "No Sound Device"},
                                           DeviceCase{0, 0, "No Sound Device"},
                                           DeviceCase{1, 0, "open waveOutOpen failed"},
                                           DeviceCase{1, 1, " "}));

// Checks that a hundred start-ups and releases with a line listened and a
// file playing leave no thread and no open file behind.
TEST_F(MonitorTest, RepeatedStartAndReleaseLeavesNothingBehind) {
  const std::string path = RecordFile(dir_, "long.rec", 500);
  box_ = QSim_AddUsbBox(4, 9);
  QSim_SetLineAudioSource(box_, 3, &LineTone, nullptr);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    device_ = KV_GetDevHandle(0);
    Kv_StartListenLine(device_, 3);
    QSim_SleepMs(30);
    ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
    QSim_SleepMs(50);
    EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 0);
    Kv_StartListenLine(device_, 3);
    ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
    QSim_SleepMs(10 + round % 20);
    ASSERT_EQ(Kv_ReleaseCard(), 1);
    EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 1);
  }
  for (int i = 0; i < 1000 && QSim_LiveThreadCount() != 0; ++i) QSim_SleepMs(1);
  EXPECT_EQ(QSim_LiveThreadCount(), 0u);
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

// 0: waiting for a read; 1: the input thread is between taking the handle
// and reading; 2: the closer has stopped the file and opened another.
std::atomic<int> g_race_phase{0};

void HoldReadOpen() {
  int idle = 0;
  if (!g_race_phase.compare_exchange_strong(idle, 1)) return;
  for (int i = 0; i < 2000 && g_race_phase.load() != 2; ++i) os::SleepMs(0);
}

// Checks that Kv_StopPlayFile waits for a read that has already taken the
// handle: the file the caller opens next (which gets the freed number) is
// never read by the input thread.
TEST_F(MonitorTest, StopWaitsForTheReadInProgress) {
  StartWithBox();
  const std::string path = RecordFile(dir_, "long.rec", 1000);
  const std::string probe = dir_.File("probe.bin");
  testing::WriteFile(probe, "probe-bytes");
  g_race_phase.store(0);
  monitor::SetPlayReadHook(&HoldReadOpen);
  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  std::string head(5, '\0');
  std::thread closer([&] {
    for (int i = 0; i < 1000 && g_race_phase.load() != 1; ++i) QSim_SleepMs(1);
    Kv_StopPlayFile(0, 0);
    const os::File reused = os::OpenFile(probe.c_str(), os::Open::kRead);
    g_race_phase.store(2);
    QSim_SleepMs(100);
    os::ReadFile(reused, head.data(), 5);
    os::CloseFile(reused);
  });
  QSim_ExternalBegin();
  closer.join();
  QSim_ExternalEnd();
  monitor::SetPlayReadHook(nullptr);
  EXPECT_EQ(head, "probe");
  EXPECT_EQ(g_race_phase.load(), 2);
}

// Checks the play file hand-over under application threads that start and
// stop files, and listen, while the input thread reads and ends them: after
// Kv_StopPlayFile returns no read goes through the handle, even once the
// number is reused by a file of the caller.
TEST_F(MonitorTest, StoppedPlayFileIsNeverReadAgain) {
  StartWithBox();
  const std::string short_file = RecordFile(dir_, "short.rec", 3);
  const std::string long_file = RecordFile(dir_, "long.rec", 1000);
  // One probe per player: a file opened for reading is not shared on Windows.
  const std::string probes[2] = {dir_.File("probe0.bin"), dir_.File("probe1.bin")};
  for (const std::string& probe : probes) testing::WriteFile(probe, "probe-bytes");
  const uint32_t files_before = QSim_OpenFileCount();

  std::atomic<int> bad_probes{0};
  auto player = [&](const std::string& file, const std::string& probe, uint32_t pause_ms) {
    for (int i = 0; i < 60; ++i) {
      Kv_StartPlayFile(0, 0, file.c_str(), 0);
      QSim_SleepMs(pause_ms);
      Kv_StopPlayFile(0, 0);
      const os::File reused = os::OpenFile(probe.c_str(), os::Open::kRead);
      QSim_SleepMs(pause_ms + 3);
      char head[5] = {};
      if (os::ReadFile(reused, head, 5) != 5 || std::memcmp(head, "probe", 5) != 0) ++bad_probes;
      os::CloseFile(reused);
    }
  };
  auto listener = [&] {
    for (int i = 0; i < 100; ++i) {
      Kv_StartListenLine(device_, static_cast<uint32_t>(i % 4));
      QSim_SleepMs(9);
      Kv_StopListenLine();
      QSim_SleepMs(2);
    }
  };
  std::thread a(player, long_file, probes[0], 7), b(player, short_file, probes[1], 11), c(listener);
  QSim_ExternalBegin();
  a.join();
  b.join();
  c.join();
  QSim_ExternalEnd();
  EXPECT_EQ(bad_probes.load(), 0);
  Kv_StopPlayFile(0, 0);
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
}

}  // namespace
}  // namespace quelltap
