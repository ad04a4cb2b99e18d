// The block path allocates nothing: passes with every feature in use, counted
// through the replaced global operator new of this test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "config/settings.h"
#include "monitor/monitor.h"
#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/counting_new.h"
#include "support/test_support.h"

namespace quelltap::pipeline {
namespace {

// Checks that 200 passes over a 16-line card with every line recorded and
// net-listened, the monitor fed through the gain stage and the detectors
// running, make no allocation.
TEST(AllocationTest, PassAllocatesNothing) {
  testing::ScopedTempDir dir;
  testing::CardFixture fx(16);
  void* event = QSim_CreateEvent();
  static uint8_t dest[16][136];
  for (uint32_t i = 0; i < 16; ++i) {
    ASSERT_EQ(Kv_StartRecordFile(fx.device(), i, dir.File(std::to_string(i) + ".rec").c_str()), 1);
    Kv_StartNetListen(fx.device(), i, dest[i], event);
  }
  monitor::g_monitor.listened_card.store(fx.device());
  monitor::g_monitor.listened_line.store(5);
  Kv_SetAgcMode(2);
  RunPass(fx.card());  // first use of any per-thread state
  quelltap::testing::t_count_this_thread = true;
  for (int n = 0; n < 200; ++n) {
    for (uint32_t i = 0; i < 16; ++i) {
      for (size_t k = 0; k < kBlockSamples; ++k) {
        fx.line(i).input[k] = static_cast<int16_t>((k * 37 + n * 11 + i * 5) % 4000 - 2000);
      }
    }
    RunPass(fx.card());
  }
  quelltap::testing::t_count_this_thread = false;
  EXPECT_EQ(quelltap::testing::t_this_thread_allocations, 0u);
  QSim_CloseEvent(event);
}

// Checks the same with recording from the pick-up: the passes that keep the
// blocks, and the first passes of files and listens attached after the
// pick-up, which code and write the kept blocks.
TEST(AllocationTest, PassFromThePickUpAllocatesNothing) {
  testing::ScopedTempDir dir;
  testing::CardFixture fx(16);
  config::g_settings.record_from_pickup = 1;
  void* event = QSim_CreateEvent();
  static uint8_t dest[16][136];
  auto passes = [&](int count) {
    for (int n = 0; n < count; ++n) {
      for (uint32_t i = 0; i < 16; ++i) {
        for (size_t k = 0; k < kBlockSamples; ++k) {
          fx.line(i).input[k] = static_cast<int16_t>((k * 37 + n * 11 + i * 5) % 4000 - 2000);
        }
      }
      RunPass(fx.card());
    }
  };
  RunPass(fx.card());
  quelltap::testing::t_count_this_thread = true;
  passes(60);
  quelltap::testing::t_count_this_thread = false;
  const uint32_t now = fx.card().pass_serial.load();
  for (uint32_t i = 0; i < 16; ++i) {
    fx.line(i).pickup_block.store(now - 40);
    ASSERT_EQ(Kv_StartRecordFile(fx.device(), i, dir.File(std::to_string(i) + ".rec").c_str()), 1);
    Kv_StartNetListen(fx.device(), i, dest[i], event);
  }
  quelltap::testing::t_count_this_thread = true;
  passes(60);
  quelltap::testing::t_count_this_thread = false;
  EXPECT_EQ(quelltap::testing::t_this_thread_allocations, 0u);
  for (uint32_t i = 0; i < 16; ++i) {
    Kv_StopRecordFile(fx.device(), i);
    // The pre-roll went in: 40 kept blocks and 60 live ones.
    EXPECT_EQ(testing::ReadFile(dir.File(std::to_string(i) + ".rec")).size(), 100u * 34u) << i;
  }
  QSim_CloseEvent(event);
}

}  // namespace
}  // namespace quelltap::pipeline
