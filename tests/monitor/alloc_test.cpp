// The monitor's ticks allocate nothing: counted, on every thread, through the
// replaced global operator new of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "codec/gsm.h"
#include "monitor/monitor.h"
#include "monitor/wave_support.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/counting_new.h"
#include "support/test_support.h"

namespace quelltap {
namespace {

// Allocations made anywhere in the process while `blocks` more output blocks
// are filled and played.
unsigned AllocationsOver(uint32_t blocks) {
  const uint32_t target = monitor::FilledBlocks() + blocks;
  quelltap::testing::g_all_thread_allocations.store(0);
  quelltap::testing::g_count_all_threads.store(true);
  const bool reached = testing::WaitFilledBlocks(target);
  quelltap::testing::g_count_all_threads.store(false);
  EXPECT_TRUE(reached);
  return quelltap::testing::g_all_thread_allocations.load();
}

// Checks that ticks playing a record file, copying the monitor buffer of a
// listened line, or playing silence allocate nothing (no card is started,
// so only the monitor's threads and the wave devices run).
TEST(MonitorAllocationTest, TicksAllocateNothing) {
  QSim_Reset();
  testing::ScopedTempDir dir;
  codec::GSMPARA encoder;
  std::string bytes;
  for (int f = 0; f < 200; ++f) {
    int16_t samples[kBlockSamples];
    for (size_t i = 0; i < kBlockSamples; ++i) {
      samples[i] = static_cast<int16_t>(5000 * std::sin(0.3 * static_cast<double>(f * 160 + i)));
    }
    uint8_t frame[codec::kRecordFrameBytes];
    codec::EncodeRecordFrame(encoder, samples, false, frame);
    bytes.append(reinterpret_cast<const char*>(frame), sizeof frame);
  }
  const std::string path = dir.File("play.rec");
  testing::WriteFile(path, bytes);
  QSim_SetWaveOutFile(dir.File("out.wav").c_str());

  Kv_InitialCard(0, 0, 0);
  ASSERT_TRUE(testing::WaitFilledBlocks(20));  // warm-up
  EXPECT_EQ(AllocationsOver(50), 0u) << "silence";

  ASSERT_EQ(Kv_StartPlayFile(0, 0, path.c_str(), 0), 1);
  EXPECT_EQ(AllocationsOver(50), 0u) << "playing";
  EXPECT_EQ(Kv_CheckPlayFileEnd(0, 0), 0);

  // No card: the fixture stands in for the pass of a listened card, which
  // writes one block (a buffer left as it is is played at most twice).
  Kv_StopPlayFile(0, 0);
  const uint32_t listen_from = monitor::FilledBlocks();
  for (auto& frame : monitor::g_monitor.frames) frame.store(0x01230123u);
  monitor::g_monitor.writes.fetch_add(1, std::memory_order_release);
  monitor::g_monitor.listened_line.store(3);
  EXPECT_EQ(AllocationsOver(50), 0u) << "listening";

  Kv_ReleaseCard();
  const testing::StereoWav wav = testing::ReadStereoWav(dir.File("out.wav"));
  ASSERT_TRUE(wav.ok);
  ASSERT_GE(wav.left.size(), (listen_from + 45u) * kBlockSamples);
  uint32_t heard = 0;
  for (size_t b = listen_from; b < wav.left.size() / kBlockSamples; ++b) {
    heard += wav.left[b * kBlockSamples] == 0x0123 ? 1 : 0;
  }
  EXPECT_GE(heard, 1u) << "the listened line's buffer was played";
  EXPECT_LE(heard, 2u);
  QSim_Reset();
}

}  // namespace
}  // namespace quelltap
