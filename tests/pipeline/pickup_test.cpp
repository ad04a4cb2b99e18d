// Recording from the pick-up on a card fixture: the pass keeps the latest
// blocks, and a record file or network listen attached after the off-hook
// message starts at the block the line analysis noted as the pick-up, as
// one stream coded by libgsm from a fresh state over the same blocks.
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "config/settings.h"
#include "pipeline/card_fixture.h"
#include "pipeline/line_recording.h"
#include "pipeline/pipeline.h"
#include "pipeline/recording.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::pipeline {
namespace {

using codec::kGsmFrameBytes;
using codec::kRecordFrameBytes;
using testing::CardFixture;
using testing::ScopedTempDir;

// A 700 Hz tone running on across blocks, louder with every block, so that
// each block differs from its neighbours.
void ToneBlock(uint32_t block, int16_t* out) {
  for (uint32_t k = 0; k < kBlockSamples; ++k) {
    const double n = block * kBlockSamples + k;
    out[k] =
        static_cast<int16_t>((2000 + 60 * block) * std::sin(2 * std::numbers::pi * 700 * n / 8000));
  }
}

// libgsm over blocks [from, to) from a fresh state, with the hook byte the
// line had at each: what a file begun at `from` holds.
std::string PeerStream(uint32_t from, uint32_t to, uint32_t off_hook_from) {
  gsm g = gsm_create();
  std::string out;
  for (uint32_t b = from; b < to; ++b) {
    int16_t block[kBlockSamples];
    ToneBlock(b, block);
    gsm_byte frame[kGsmFrameBytes];
    gsm_encode(g, block, frame);
    out.append(reinterpret_cast<char*>(frame), kGsmFrameBytes);
    // Kv_PhoneIsPickUp: on-hook level in the three newest windows.
    out.push_back(static_cast<char>(b < off_hook_from ? 0xFF : 0x00));
  }
  gsm_destroy(g);
  return out;
}

// Compares record streams frame by frame, naming the first frame that differs.
::testing::AssertionResult SameStream(const std::string& actual, const std::string& expected) {
  const size_t frames = std::min(actual.size(), expected.size()) / kRecordFrameBytes;
  for (size_t f = 0; f < frames; ++f) {
    if (actual.compare(f * kRecordFrameBytes, kRecordFrameBytes, expected, f * kRecordFrameBytes,
                       kRecordFrameBytes) != 0) {
      return ::testing::AssertionFailure() << "frame " << f << " differs";
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() / kRecordFrameBytes << " frames, not "
                                         << expected.size() / kRecordFrameBytes;
  }
  return ::testing::AssertionSuccess();
}

class PickupTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kOffHookFrom = 12;  // hook history 0 from this block on

  void SetUp() override { config::g_settings.record_from_pickup = 1; }

  // One pass over block `b` of the tone on both lines.
  void Pass(uint32_t b) {
    for (uint32_t i = 0; i < 2; ++i) {
      ToneBlock(b, fx_.line(i).input);
      fx_.line(i).hook_history.store(b < kOffHookFrom ? 0xFFFFFFFFu : 0u);
    }
    RunPass(fx_.card());
  }
  // Passes so that the next block is number `to` (the fixture starts at 0).
  void PassUntil(uint32_t to) {
    while (next_ < to) Pass(next_++);
  }
  // The analysis's note at the off-hook message: the pattern began at `b`.
  void PickUp(uint32_t line, uint32_t b) { fx_.line(line).pickup_block.store(base_ + b); }

  CardFixture fx_{2};
  ScopedTempDir dir_;
  // The card's pass numbers run on from earlier cases: block b is pass base_ + b.
  const uint32_t base_ = fx_.card().pass_serial.load();
  uint32_t next_ = 0;
};

// Checks the setting's row: off by default, low 8 bits stored, echoed.
TEST(PickupSetting, ReadFromTheConfigurationAndEchoed) {
  config::ResetToDefaults();
  EXPECT_EQ(config::g_settings.record_from_pickup, 0);
  testing::LogCapture log;
  config::ApplyText("use_cfg=1\nrecord_from_pickup=257\n");
  EXPECT_EQ(config::g_settings.record_from_pickup, 1);
  EXPECT_EQ(log.text(), "\n20,RECORD_FROM_PICKUP=1");
  config::ResetToDefaults();
}

// Checks that a record file attached 20 blocks after the pick-up holds
// every block from it, coded as one stream with the live blocks after it
// (byte for byte libgsm's from a fresh state: no gap, no block twice),
// each with its own hook byte; and that without a note of the pick-up, or
// with the setting off, the file begins at its first live block.
TEST_F(PickupTest, FileAttachedAfterTheMessageBeginsAtThePickUp) {
  PassUntil(30);
  PickUp(0, 10);
  const std::string with = dir_.File("with.rec"), without = dir_.File("without.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, with.c_str()), 1);
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 1, without.c_str()), 1);
  PassUntil(40);
  Kv_StopRecordFile(fx_.device(), 0);
  Kv_StopRecordFile(fx_.device(), 1);
  EXPECT_TRUE(SameStream(testing::ReadFile(with), PeerStream(10, 40, kOffHookFrom)));
  EXPECT_TRUE(SameStream(testing::ReadFile(without), PeerStream(30, 40, kOffHookFrom)));
}

TEST(PickupSettingOff, FileBeginsAtItsFirstLiveBlockAsToday) {
  ScopedTempDir dir;
  CardFixture fx(1);
  ASSERT_EQ(config::g_settings.record_from_pickup, 0);
  for (uint32_t b = 0; b < 30; ++b) {
    ToneBlock(b, fx.line(0).input);
    fx.line(0).hook_history.store(0);
    RunPass(fx.card());
  }
  fx.line(0).pickup_block.store(10);  // ignored without the setting
  const std::string path = dir.File("a.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx.device(), 0, path.c_str()), 1);
  for (uint32_t b = 30; b < 40; ++b) {
    ToneBlock(b, fx.line(0).input);
    RunPass(fx.card());
  }
  Kv_StopRecordFile(fx.device(), 0);
  EXPECT_TRUE(SameStream(testing::ReadFile(path), PeerStream(30, 40, 0)));
}

// Checks how far back a file can begin: the pick-up 47 blocks back is kept,
// 48 back is gone (the file then begins live, as without the setting).
TEST_F(PickupTest, KeptBlocksReachBack47Blocks) {
  static_assert(kPickupBlocks == 48);
  PassUntil(60);
  PickUp(0, 60 - 47);
  PickUp(1, 60 - 48);
  const std::string kept = dir_.File("kept.rec"), gone = dir_.File("gone.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, kept.c_str()), 1);
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 1, gone.c_str()), 1);
  PassUntil(64);
  Kv_StopRecordFile(fx_.device(), 0);
  Kv_StopRecordFile(fx_.device(), 1);
  EXPECT_TRUE(SameStream(testing::ReadFile(kept), PeerStream(13, 64, kOffHookFrom)));
  EXPECT_TRUE(SameStream(testing::ReadFile(gone), PeerStream(60, 64, kOffHookFrom)));
}

// Checks that a network listen opened at the message delivers the same
// stream from the pick-up, one group every fourth block as always (it runs
// as many blocks behind the live one as the pick-up was back), and that a
// record file attached a few blocks later on the same line still begins at
// the pick-up with the very frames the listen got.
TEST_F(PickupTest, NetListenAndLaterFileBothBeginAtThePickUp) {
  PassUntil(30);
  PickUp(0, 14);
  void* event = QSim_CreateEvent();
  uint8_t dest[kNetListenBytes];
  Kv_StartNetListen(fx_.device(), 0, dest, event);
  std::string heard;
  const std::string path = dir_.File("late.rec");
  for (uint32_t b = 30; b < 70; ++b) {
    if (b == 35) {
      ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, path.c_str()), 1);
    }
    Pass(next_++);
    const bool group = (b - 30) % 4 == 3;
    ASSERT_EQ(QSim_WaitEvent(event, 0), group ? 1 : 0) << b;
    if (group) heard.append(reinterpret_cast<char*>(dest), kNetListenBytes);
  }
  Kv_StopNetListen(fx_.device(), 0);
  Kv_StopRecordFile(fx_.device(), 0);
  QSim_CloseEvent(event);
  EXPECT_TRUE(SameStream(heard, PeerStream(14, 54, kOffHookFrom)));
  EXPECT_TRUE(SameStream(testing::ReadFile(path), PeerStream(14, 70, kOffHookFrom)));
}

// Checks that a file attached while the encoder runs for a listen that
// began before the message starts where the listen began (those frames are
// the run the encoder goes on with), and that a second file attached a few
// blocks after both stopped gets the blocks in between: the encoder goes on
// from where it rested, so no block is lost or coded twice.
TEST_F(PickupTest, ConsumersJoiningLaterGetWhatTheEncoderHasNotCoded) {
  PassUntil(20);
  void* event = QSim_CreateEvent();
  uint8_t dest[kNetListenBytes];
  Kv_StartNetListen(fx_.device(), 0, dest, event);  // before the message: live
  PassUntil(25);
  PickUp(0, 8);
  const std::string first = dir_.File("first.rec"), second = dir_.File("second.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, first.c_str()), 1);
  PassUntil(30);
  Kv_StopNetListen(fx_.device(), 0);
  Kv_StopRecordFile(fx_.device(), 0);
  PassUntil(33);
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, second.c_str()), 1);
  PassUntil(36);
  Kv_StopRecordFile(fx_.device(), 0);
  QSim_CloseEvent(event);
  const std::string stream = PeerStream(20, 36, kOffHookFrom);
  EXPECT_TRUE(SameStream(testing::ReadFile(first), stream.substr(0, 10 * kRecordFrameBytes)));
  EXPECT_TRUE(SameStream(testing::ReadFile(second), stream.substr(10 * kRecordFrameBytes)));
}

}  // namespace
}  // namespace quelltap::pipeline
