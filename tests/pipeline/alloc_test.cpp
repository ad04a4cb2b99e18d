// The block path allocates nothing: passes with every feature in use, counted
// through the replaced global operator new of this test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "monitor/monitor.h"
#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace {
thread_local bool t_counting = false;
thread_local unsigned t_allocations = 0;
}  // namespace

namespace {
void* Allocate(std::size_t size) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every plain form, so that each allocation and its release meet in malloc
// and free (the aligned forms stay the runtime's own, in pairs).
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
  t_counting = true;
  for (int n = 0; n < 200; ++n) {
    for (uint32_t i = 0; i < 16; ++i) {
      for (size_t k = 0; k < kBlockSamples; ++k) {
        fx.line(i).input[k] = static_cast<int16_t>((k * 37 + n * 11 + i * 5) % 4000 - 2000);
      }
    }
    RunPass(fx.card());
  }
  t_counting = false;
  EXPECT_EQ(t_allocations, 0u);
  QSim_CloseEvent(event);
}

}  // namespace
}  // namespace quelltap::pipeline
