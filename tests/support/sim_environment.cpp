// Every test executable runs the simulated clock as fast as possible.
#include <gtest/gtest.h>

#include "quelltap/sim.h"

namespace {

class SimEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { QSim_SetSpeed(0); }
};

const auto* const g_sim_environment = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

}  // namespace
