// Plays a scenario on the simulated hardware: adds its devices, then drives
// ring cadence, caller ID, answer, speech, keys, hang-up and plug events on
// the simulated clock from a thread of its own.
#ifndef QUELLTAP_SIM_RUNNER_H_
#define QUELLTAP_SIM_RUNNER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "sim/line_player.h"
#include "sim/scenario.h"

namespace quelltap::simworld {

class ScenarioRunner {
 public:
  // Loads every audio file and builds the timeline; throws WavError for an
  // audio file that cannot be used (the message names it), ScenarioError for
  // a device kind the simulator cannot make.
  explicit ScenarioRunner(const Scenario& scenario);
  // Destroy only after Kv_ReleaseCard: the devices' threads call the players.
  ~ScenarioRunner();
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Adds the devices present at the start (before Kv_InitialCard).
  void AddDevices();
  // Starts the timeline (after Kv_InitialCard); scenario time 0 is now.
  void Start();
  // True once the last action has been carried out.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits for the thread (without holding simulated time back).
  void Join();
  // Scenario seconds of the last action.
  double EndSeconds() const;
  // Simulated milliseconds at scenario time 0 (valid once started).
  uint64_t StartMs() const { return start_ms_.load(std::memory_order_acquire); }
  // The simulator's device id of scenario device `number` (0xFFFFFFFF
  // while it is not yet plugged in).
  uint32_t SimDevice(uint32_t number) const;

 private:
  enum class Kind { kRingOn, kRingOff, kPlay, kInterject, kAnswer, kHangUp, kPlug, kUnplug };
  struct Action {
    uint64_t at_ms;
    Kind kind;
    uint32_t device;  // scenario device number
    uint32_t line;
    Samples samples;
    uint64_t total = 0;
  };

  void AddDevice(uint32_t number, const DevicePlan& plan);
  void Run();
  void Do(const Action& a);
  LinePlayer* Player(uint32_t device, uint32_t line);

  Scenario scenario_;
  std::vector<Action> actions_;  // in time order
  std::map<uint32_t, uint32_t> sim_ids_;
  std::map<uint32_t, std::vector<std::unique_ptr<LinePlayer>>> players_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> start_ms_{0};
};

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_RUNNER_H_
