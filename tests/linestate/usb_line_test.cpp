// Line state of virtual USB box lines through the whole library: hook
// messages, ringing, presence.
#include <gtest/gtest.h>

#include <bit>

#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

using UsbLineTest = LibraryTest;

// Checks that a line going off-hook and back on-hook posts 0x8000 then
// 0x8001 with wParam = its local line and lParam = its box's handle, on a
// 4-line box and on a 16-line box (whose stage rows are reordered).
TEST_F(UsbLineTest, HookMessages) {
  const uint32_t small = QSim_AddUsbBox(4, 9);
  const uint32_t big = QSim_AddUsbBox(16, 9);
  Listen();
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  QSim_SleepMs(1500);  // 12 windows at the on-hook level
  // From the very first message: start-up posts none for on-hook lines.
  EXPECT_EQ(QSim_PendingMessages(window_), 0u);
  struct Case {
    uint32_t box, slot, line;
  };
  for (const Case& c : {Case{small, 0, 2}, Case{big, 1, 13}, Case{big, 1, 0}}) {
    const uint32_t handle = Handle(c.slot);
    QSim_SetLineVoltage(c.box, c.line, QSIM_OFF_HOOK_VOLTS, 0);
    EXPECT_EQ(Next(3000), (Message{0x8000, c.line, handle}));
    EXPECT_EQ(Kv_PhoneIsPickUp(handle, c.line), 0);
    QSim_SleepMs(1000);
    QSim_SetLineVoltage(c.box, c.line, QSIM_ON_HOOK_VOLTS, 0);
    EXPECT_EQ(Next(3000), (Message{0x8001, c.line, handle}));
    QSim_SleepMs(2000);  // on-hook long enough for the next off-hook
    EXPECT_EQ(QSim_PendingMessages(window_), 0u);
    EXPECT_EQ(Kv_PhoneIsPickUp(handle, c.line), 1);
  }
}

// Checks that a ringing line fills ring_history and that Kv_PhoneIsRing
// follows both rules: a short burst rings only under ring_detect_mode 1
// (4 of the 8 newest windows), a long ring under both.
TEST_F(UsbLineTest, Ringing) {
  const uint32_t box = QSim_AddUsbBox(8, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  const uint32_t h = Handle(0);
  QSim_SleepMs(500);
  EXPECT_EQ(Kv_PhoneIsRing(h, 6), 0);
  // A window is 16 packets of 4 ms: 64 ms.
  QSim_SetLineVoltage(box, 6, QSIM_ON_HOOK_VOLTS, QSIM_RING_VOLTS);
  QSim_SleepMs(64 * 5 + 10);
  QSim_SetLineVoltage(box, 6, QSIM_ON_HOOK_VOLTS, 0);
  QSim_SleepMs(64 * 2);
  const uint16_t burst = Slot(0).line[6].ring_history.load();
  EXPECT_GE(std::popcount(static_cast<uint8_t>(burst)), 4) << std::hex << burst;
  EXPECT_NE(burst & 1, 1) << "newest window without ringing";
  config::g_settings.ring_detect_mode = 1;
  EXPECT_EQ(Kv_PhoneIsRing(h, 6), 1);
  config::g_settings.ring_detect_mode = 0;
  EXPECT_EQ(Kv_PhoneIsRing(h, 6), 0);

  QSim_SetLineVoltage(box, 6, QSIM_ON_HOOK_VOLTS, QSIM_RING_VOLTS);
  QSim_SleepMs(64 * 10);
  EXPECT_EQ(Slot(0).line[6].ring_history.load() & 0xFF, 0xFF);
  EXPECT_EQ(Kv_PhoneIsRing(h, 6), 1);
  EXPECT_EQ(Kv_PhoneIsRing(0, 6), 1) << "as a global line";
  EXPECT_EQ(Kv_PhoneIsRing(h, 5), 0);
  // Answered: the off-hook transition clears the history.
  QSim_SetLineVoltage(box, 6, QSIM_OFF_HOOK_VOLTS, 0);
  QSim_SleepMs(64 * 6);
  EXPECT_EQ(Slot(0).line[6].ring_history.load(), 0);
  EXPECT_EQ(Kv_PhoneIsRing(h, 6), 0);
}

// Checks that a disconnected line (0 V) reports off-hook once and drops
// Kv_LineDetect to 0 after 32 windows.
TEST_F(UsbLineTest, DisconnectedLine) {
  const uint32_t box = QSim_AddUsbBox(2, 9);
  Listen();
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  const uint32_t h = Handle(0);
  QSim_SleepMs(1000);
  QSim_SetLineVoltage(box, 1, 0, 0);
  QSim_SleepMs(64 * 30);
  EXPECT_EQ(Kv_LineDetect(h, 1), 1);
  QSim_SleepMs(64 * 4);
  EXPECT_EQ(Kv_LineDetect(h, 1), 0);
  EXPECT_EQ(Kv_LineDetect(h, 0), 1);
  EXPECT_EQ(Collect(0x8000, 1000), (std::vector<Message>{{0x8000, 1, h}}));
}

}  // namespace
}  // namespace quelltap::testing
