// A started library on virtual USB boxes: clean simulated world before, all
// library threads gone after.
#ifndef QUELLTAP_TESTS_USB_LIBRARY_FIXTURE_H_
#define QUELLTAP_TESTS_USB_LIBRARY_FIXTURE_H_

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {

struct Message {
  uint32_t message = 0, wparam = 0, lparam = 0;
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << std::hex << "{0x" << m.message << ", " << m.wparam << ", 0x" << m.lparam << "}"
            << std::dec;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSim_Reset();
    config::ResetToDefaults();
    Kv_SetUsbOkThreshold(2);
    baseline_threads_ = QSim_LiveThreadCount();
    window_ = QSim_CreateWindow();
  }
  void TearDown() override {
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    WaitFor([&] { return QSim_LiveThreadCount() == baseline_threads_; }, 5000);
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_) << "library threads left running";
    QSim_Reset();
    QSim_DestroyWindow(window_);
    config::ResetToDefaults();
  }

  void Listen() { Kv_RegisteAppMainWndHandle(window_); }

  // Polls `done` every 10 ms of simulated time, at most `max_ms`.
  template <class F>
  static bool WaitFor(F done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms; t += 10) {
      if (done()) return true;
      QSim_SleepMs(10);
    }
    return done();
  }

  // The next message within `timeout_ms` of simulated time, or {} when none.
  Message Next(uint32_t timeout_ms = 5000) {
    Message m;
    if (QSim_GetMessage(window_, timeout_ms, &m.message, &m.wparam, &m.lparam) != 1) return {};
    return m;
  }
  // Messages with this code that arrive within `ms`; others are dropped.
  std::vector<Message> Collect(uint32_t code, uint32_t ms) {
    std::vector<Message> out;
    const uint64_t end = QSim_NowMs() + ms;
    for (uint64_t now = QSim_NowMs(); now < end; now = QSim_NowMs()) {
      Message m = Next(static_cast<uint32_t>(end - now));
      if (m.message == code) out.push_back(m);
    }
    return out;
  }

  // Ends a round of a test that runs several: released, nothing left
  // running, no more files open than `files_before`, no message left, an
  // empty simulated world.
  void ReleaseAndExpectNothingLeft(uint32_t files_before) {
    Kv_ReleaseCard();
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_) << "library threads left running";
    EXPECT_EQ(QSim_OpenFileCount(), files_before) << "a file left open";
    Kv_RegisteAppMainWndHandle(nullptr);
    while (Next(0).message != 0) {
    }
    QSim_Reset();
  }

  static CardRecord& Slot(uint32_t i) { return g_card_table[i]; }
  static uint32_t Handle(uint32_t slot) { return g_card_table[slot].DeviceHandle.load(); }

  ScopedTempDir dir_;
  LogCapture log_;
  uint32_t baseline_threads_ = 0;
  void* window_ = nullptr;
};

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_USB_LIBRARY_FIXTURE_H_
