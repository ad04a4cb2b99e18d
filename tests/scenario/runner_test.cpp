// The call model on the simulated line, without the library: ring cadence,
// caller ID between the first two rings, answer, speech and hang-up at the
// scenario's times.
#include "sim/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/line_model.h"
#include "quelltap/sim.h"
#include "sim/wav_io.h"
#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

// What the line carries over the next 40 ms (one ring period): voltage swing
// and DC level, and whether its audio is silent. Advances the clock by 40 ms.
struct Probe {
  double min_v = 1e9, max_v = -1e9;
  bool sound = false;
};

Probe Look(uint32_t device, uint32_t line) {
  Probe p;
  for (int i = 0; i < 10; ++i) {
    const double v = sim::LineVoltage(device, line, sim::NowNs());
    p.min_v = std::min(p.min_v, v);
    p.max_v = std::max(p.max_v, v);
    int16_t samples[32];
    sim::TakeLineAudio(device, line, sim::NowNs(), samples, 32);
    p.sound = p.sound || std::any_of(samples, samples + 32, [](int16_t s) { return s != 0; });
    QSim_SleepMs(4);
  }
  return p;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSim_Reset();
    QSim_SetSpeed(0);
  }
  void TearDown() override { QSim_Reset(); }
  quelltap::testing::ScopedTempDir dir_;
};

TEST_F(RunnerTest, DrivesTheLineThroughACall) {
  WriteLineWav(dir_.File("tone.wav"), std::vector<int16_t>(400, 3000));
  const Scenario s = ParseScenario(R"({"devices": [{"kind": "usb", "lines": 2}],
    "calls": [{"line": 1, "at": 1.0, "rings": 2, "ring_on": 1.0, "ring_off": 3.0,
               "caller_id": {"format": "sdmf", "date": "12345678", "number": "42"},
               "talk": 2.0, "audio": "tone.wav"}]})",
                                   dir_.path());
  ScenarioRunner runner(s);
  runner.AddDevices();
  const uint32_t device = runner.SimDevice(0);
  runner.Start();
  while (runner.StartMs() == 0) QSim_SleepMs(1);
  // Takes the line's audio as a device would, one block per 20 ms.
  auto at = [&](double seconds) {
    const uint64_t target = runner.StartMs() + static_cast<uint64_t>(seconds * 1000);
    while (QSim_NowMs() + 20 <= target) {
      int16_t block[160];
      sim::TakeLineAudio(device, 1, sim::NowNs(), block, 160);
      QSim_SleepMs(20);
    }
    return Look(device, 1);
  };
  const double swing = 2 * QSIM_RING_VOLTS;
  struct Expect {
    double t;
    double min_swing, max_swing;  // volts
    double dc;
    bool sound;
    const char* what;
  } expected[] = {
      {0.5, 0, 0, QSIM_ON_HOOK_VOLTS, false, "idle"},
      {1.2, swing * 0.9, swing, QSIM_ON_HOOK_VOLTS, false, "first ring"},
      {2.1, 0, 0, QSIM_ON_HOOK_VOLTS, false, "pause before caller ID"},
      {2.7, 0, 0, QSIM_ON_HOOK_VOLTS, true, "caller ID"},
      {5.2, swing * 0.9, swing, QSIM_ON_HOOK_VOLTS, false, "second ring"},
      {7.2, 0, 0, QSIM_OFF_HOOK_VOLTS, true, "answered, speech"},
      {8.8, 0, 0, QSIM_OFF_HOOK_VOLTS, true, "still talking"},
      {9.2, 0, 0, QSIM_ON_HOOK_VOLTS, false, "hung up"},
  };
  for (const Expect& e : expected) {
    const Probe p = at(e.t);
    SCOPED_TRACE(e.what);
    EXPECT_GE(p.max_v - p.min_v, e.min_swing);
    EXPECT_LE(p.max_v - p.min_v, e.max_swing + 1e-9);
    EXPECT_NEAR((p.max_v + p.min_v) / 2, e.dc, 1e-9);
    EXPECT_EQ(p.sound, e.sound);
  }
  runner.Join();
  EXPECT_TRUE(runner.Finished());
  EXPECT_DOUBLE_EQ(runner.EndSeconds(), 9.0);
}

TEST_F(RunnerTest, PlugsAndUnplugsBoxes) {
  const Scenario s = ParseScenario(R"({"devices": [{"kind": "usb", "lines": 4}],
    "events": [{"at": 1.0, "plug": {"kind": "usb", "lines": 8}}, {"at": 2.0, "unplug": 0}]})",
                                   "");
  ScenarioRunner runner(s);
  runner.AddDevices();
  EXPECT_EQ(runner.SimDevice(1), 0xFFFFFFFFu);
  runner.Start();
  runner.Join();
  ASSERT_NE(runner.SimDevice(1), 0xFFFFFFFFu);
  EXPECT_NE(runner.SimDevice(1), runner.SimDevice(0));
  // Unplugged: a second unplug changes nothing.
  EXPECT_EQ(QSim_UnplugUsbBox(runner.SimDevice(0)), 0);
  EXPECT_EQ(QSim_UnplugUsbBox(runner.SimDevice(1)), 1);
}

TEST_F(RunnerTest, NamesAnUnusableAudioFile) {
  WriteLineWav(dir_.File("a.wav"), std::vector<int16_t>(400, 3000));
  ASSERT_EQ(std::system(("sox " + dir_.File("a.wav") + " -r 11025 " + dir_.File("b.wav")).c_str()),
            0);
  const Scenario s = ParseScenario(R"({"devices": [{"kind": "usb"}],
    "calls": [{"line": 0, "at": 1.0, "audio": "b.wav"}]})",
                                   dir_.path());
  try {
    ScenarioRunner runner(s);
    FAIL() << "accepted";
  } catch (const WavError& e) {
    EXPECT_NE(std::string(e.what()).find(dir_.File("b.wav")), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("11025 Hz"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quelltap::simworld
