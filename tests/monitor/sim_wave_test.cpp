// The simulated thread message queues and wave devices, on the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "monitor/wave_support.h"
#include "platform/os.h"
#include "platform/sim/clock.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap {
namespace {

constexpr uint32_t kBlockBytes = 640;
constexpr uint64_t kBlockNs = 20 * sim::kNsPerMs;

struct Notice {
  uint32_t message = 0;
  uintptr_t param1 = 0, param2 = 0;
  uint64_t at_ns = 0;
};

Notice Take(os::MessageQueue queue) {
  Notice n;
  os::GetQueueMessage(queue, &n.message, &n.param1, &n.param2);
  n.at_ns = sim::NowNs();
  return n;
}

struct Buffers {
  std::vector<uint8_t> bytes[4];
  os::WaveBuffer header[4];
  Buffers() {
    for (int i = 0; i < 4; ++i) {
      bytes[i].assign(kBlockBytes, 0xAA);
      header[i].data = bytes[i].data();
      header[i].length = kBlockBytes;
    }
  }
};

class SimWaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSim_Reset();
    QSim_SleepMs(1);  // this thread takes part in the clock from here on
    queue_ = os::CreateMessageQueue();
  }
  void TearDown() override {
    os::DestroyMessageQueue(queue_);
    QSim_Reset();
  }
  testing::ScopedTempDir dir_;
  os::MessageQueue queue_ = nullptr;
};

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

uint32_t PostLater(void* arg) {
  os::SleepMs(50);
  os::PostQueueMessage(static_cast<os::MessageQueue>(arg), 0x401, 7, 8);
  return 0;
}

// Checks that a waiting taker lets the clock run to the poster and that
// messages come out in order with their parameters.
TEST_F(SimWaveTest, QueueDeliversInOrderAndWaitsOnTheClock) {
  ASSERT_TRUE(os::PostQueueMessage(queue_, 1, 10, 11));
  ASSERT_TRUE(os::PostQueueMessage(queue_, 2, 20, 21));
  Notice a = Take(queue_), b = Take(queue_);
  EXPECT_EQ(a.message, 1u);
  EXPECT_EQ(a.param1, 10u);
  EXPECT_EQ(a.param2, 11u);
  EXPECT_EQ(b.message, 2u);
  EXPECT_EQ(b.param2, 21u);

  const uint64_t start = sim::NowNs();
  ASSERT_TRUE(os::StartThread(PostLater, queue_, 0, "poster"));
  const Notice c = Take(queue_);
  EXPECT_EQ(c.message, 0x401u);
  EXPECT_EQ(c.param1, 7u);
  EXPECT_EQ(c.at_ns - start, 50 * sim::kNsPerMs);
  // The poster may still be leaving PostQueueMessage: the queue outlives it.
  for (int i = 0; i < 1000 && QSim_LiveThreadCount() != 0; ++i) QSim_SleepMs(1);
}

// Checks that the input completes its queued buffers back to back, 20 ms
// each from the start, and that a reset returns the rest at once.
TEST_F(SimWaveTest, InputCompletesBuffersEveryTwentyMilliseconds) {
  os::WaveDevice in = os::OpenWaveIn(queue_);
  ASSERT_NE(in, nullptr);
  Buffers b;
  for (auto& h : b.header) ASSERT_TRUE(os::WaveInQueue(in, &h));
  QSim_SleepMs(100);  // not started: nothing completes
  const uint64_t start = sim::NowNs();
  ASSERT_TRUE(os::WaveInStart(in));
  QSim_ShortWaveInBuffers(1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Notice n = Take(queue_);
    EXPECT_EQ(n.message, os::kWaveInDone);
    EXPECT_EQ(n.param1, reinterpret_cast<uintptr_t>(&b.header[i]));
    EXPECT_EQ(n.at_ns - start, (i + 1) * kBlockNs);
    EXPECT_EQ(b.header[i].recorded, i == 0 ? kBlockBytes / 2 : kBlockBytes);
    EXPECT_EQ(b.bytes[i][5], 0);  // silence captured
  }
  EXPECT_EQ(QSim_WaveInBuffers(), 3u);
  // Queued again now, it waits behind the fourth, which a reset cuts short.
  ASSERT_TRUE(os::WaveInQueue(in, &b.header[0]));
  EXPECT_EQ(Take(queue_).at_ns - start, 4 * kBlockNs);
  os::WaveReset(in);
  const Notice r = Take(queue_);
  EXPECT_EQ(r.param1, reinterpret_cast<uintptr_t>(&b.header[0]));
  EXPECT_EQ(r.at_ns - start, 4 * kBlockNs);
  os::WaveClose(in);
  EXPECT_EQ(QSim_WaveInBuffers(), 4u);
}

// Checks that the output plays each buffer for 20 ms, notifies with device
// and buffer, and leaves exactly the played bytes in a valid stereo WAV file.
TEST_F(SimWaveTest, OutputWritesPlayedBuffersToWav) {
  const std::string path = dir_.File("out.wav");
  QSim_SetWaveOutFile(path.c_str());
  os::WaveDevice out = os::OpenWaveOut(queue_);
  ASSERT_NE(out, nullptr);
  Buffers b;
  for (int i = 0; i < 3; ++i) {
    for (uint32_t k = 0; k < kBlockBytes / 4; ++k) {
      const int16_t pair[2] = {static_cast<int16_t>(1000 * i + k), static_cast<int16_t>(-k)};
      std::memcpy(b.bytes[i].data() + 4 * k, pair, 4);
    }
  }
  const uint64_t start = sim::NowNs();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(os::WaveOutWrite(out, &b.header[i]));
  for (int i = 0; i < 2; ++i) {
    const Notice n = Take(queue_);
    EXPECT_EQ(n.message, os::kWaveOutDone);
    EXPECT_EQ(n.param1, reinterpret_cast<uintptr_t>(out));
    EXPECT_EQ(n.param2, reinterpret_cast<uintptr_t>(&b.header[i]));
    EXPECT_EQ(n.at_ns - start, (i + 1) * kBlockNs);
  }
  // The third is still playing: a reset returns it unplayed.
  os::WaveReset(out);
  EXPECT_EQ(Take(queue_).param2, reinterpret_cast<uintptr_t>(&b.header[2]));
  os::WaveClose(out);
  EXPECT_EQ(QSim_WaveOutBuffers(), 2u);

  const testing::StereoWav wav = testing::ReadStereoWav(path);
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(wav.left.size(), 320u);
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 160; ++k) {
      ASSERT_EQ(wav.left[160 * i + k], 1000 * i + k);
      ASSERT_EQ(wav.right[160 * i + k], -k);
    }
  }
}

// Checks that the environment variable names the file when none is set, and
// that a file set by the control wins.
TEST_F(SimWaveTest, EnvironmentNamesTheOutputFile) {
  const std::string env_path = dir_.File("env.wav"), set_path = dir_.File("set.wav");
  SetEnvironment("QUELLTAP_SIM_WAVE_OUT", env_path.c_str());
  os::WaveClose(os::OpenWaveOut(queue_));
  QSim_SetWaveOutFile(set_path.c_str());
  os::WaveClose(os::OpenWaveOut(queue_));
  SetEnvironment("QUELLTAP_SIM_WAVE_OUT", nullptr);
  EXPECT_TRUE(testing::ReadStereoWav(env_path).ok);
  EXPECT_TRUE(testing::ReadStereoWav(set_path).ok);
  EXPECT_TRUE(testing::ReadStereoWav(env_path).left.empty());
}

// Checks that devices can be made missing, one by one, and come back with
// the reset of the world.
TEST_F(SimWaveTest, MissingDevicesDoNotOpen) {
  const struct { int32_t in, out; } cases[] = {{0, 1}, {1, 0}, {0, 0}};
  for (const auto& c : cases) {
    QSim_SetWaveDevices(c.in, c.out);
    os::WaveDevice in = os::OpenWaveIn(queue_), out = os::OpenWaveOut(queue_);
    EXPECT_EQ(in != nullptr, c.in != 0);
    EXPECT_EQ(out != nullptr, c.out != 0);
    os::WaveClose(in);
    os::WaveClose(out);
  }
  QSim_Reset();
  os::WaveDevice in = os::OpenWaveIn(queue_);
  EXPECT_NE(in, nullptr);
  os::WaveClose(in);
  for (int i = 0; i < 1000 && QSim_LiveThreadCount() != 0; ++i) QSim_SleepMs(1);
  EXPECT_EQ(QSim_LiveThreadCount(), 0u);
}

}  // namespace
}  // namespace quelltap
