// Plug and unplug while the library runs: slots, messages, change event.
#include <gtest/gtest.h>

#include "core/registry.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kChange = 0x8006;
constexpr uint32_t kNone = 0xFFFFFFFFu;

using PlugTest = LibraryTest;

// The change event is set after the message is posted: let the plug thread
// finish its pass (it then blocks, so simulated time moves) before reading it.
void SettleChange() { QSim_SleepMs(1); }

// Checks a box plugged into a system that found nothing: slot 0, message
// 0x8006 with wParam 3 and its handle, the change handle handed out once;
// pulling it out posts wParam 0 with the same handle.
TEST_F(PlugTest, PlugInAndOut) {
  EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
  Listen();
  KV_GetChangeHandle();  // an event left by an earlier test
  EXPECT_EQ(KV_GetChangeHandle(), kNone);
  EXPECT_EQ(KV_GetChangeEvent(), kNone);
  const uint32_t box = QSim_AddUsbBox(4, 9);
  const Message in = Next();
  EXPECT_EQ(in.message, kChange);
  EXPECT_EQ(in.wparam, 3u);
  EXPECT_EQ(in.lparam, Handle(0));
  EXPECT_NE(in.lparam, kNone);
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
  EXPECT_EQ(Slot(0).line_count.load(), 4);
  SettleChange();
  EXPECT_EQ(KV_GetChangeEvent(), 3u);
  EXPECT_EQ(KV_GetChangeEvent(), 3u) << "reading the event does not clear it";
  EXPECT_EQ(KV_GetChangeHandle(), in.lparam);
  EXPECT_EQ(KV_GetChangeHandle(), kNone);
  EXPECT_EQ(KV_GetChangeEvent(), kNone);
  EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(in.lparam) == 1; }, 500)) << "blocks flow";

  QSim_UnplugUsbBox(box);
  EXPECT_EQ(Next(), (Message{kChange, 0, in.lparam}));
  EXPECT_EQ(Kv_GetCardNumber(), 0u);
  EXPECT_FALSE(InUse(Slot(0)));
  SettleChange();
  EXPECT_EQ(KV_GetChangeEvent(), 0u);
  EXPECT_EQ(KV_GetChangeHandle(), in.lparam);

  // Plugged in again: a fresh start in the freed slot, with a new handle.
  QSim_PlugUsbBox(box);
  const Message again = Next();
  EXPECT_EQ(again.wparam, 3u);
  EXPECT_EQ(again.lparam, Handle(0));
  EXPECT_NE(again.lparam, in.lparam);
}

// Checks that pulling the box in slot 0 leaves slot 1 in place, so that
// global line 0 reaches it; then the last box, in slot 1, is released
// there, and a new box takes slot 0.
TEST_F(PlugTest, UnplugKeepsOtherSlots) {
  const uint32_t first = QSim_AddUsbBox(4, 9);
  const uint32_t second = QSim_AddUsbBox(8, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  const uint32_t h0 = Handle(0), h1 = Handle(1);

  QSim_UnplugUsbBox(first);
  EXPECT_EQ(Next(), (Message{kChange, 0, h0}));
  EXPECT_FALSE(InUse(Slot(0)));
  EXPECT_EQ(Handle(1), h1);
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 8u);
  const core::LineRef ref = core::ResolveLine(0, 0);
  EXPECT_EQ(ref.card, &Slot(1));
  EXPECT_EQ(ref.line, 0u);
  QSim_SetLineVoltage(second, 0, QSIM_OFF_HOOK_VOLTS, 0);
  EXPECT_TRUE(WaitFor([] { return Kv_PhoneIsPickUp(0, 0) == 0; }, 2000));
  EXPECT_EQ(Kv_PhoneIsPickUp(0, 1), 1);

  QSim_UnplugUsbBox(second);
  EXPECT_EQ(Next(), (Message{kChange, 0, h1}));
  EXPECT_FALSE(InUse(Slot(1)));
  EXPECT_EQ(Kv_GetCardNumber(), 0u);

  QSim_AddUsbBox(2, 9);
  const Message in = Next();
  EXPECT_EQ(in.wparam, 3u);
  EXPECT_EQ(in.lparam, Handle(0));
  EXPECT_FALSE(InUse(Slot(1)));
}

// Checks that pulling the box in slot 1 releases slot 1 only.
TEST_F(PlugTest, UnplugSecondSlot) {
  QSim_AddUsbBox(4, 9);
  const uint32_t second = QSim_AddUsbBox(4, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  const uint32_t h0 = Handle(0), h1 = Handle(1);
  QSim_UnplugUsbBox(second);
  EXPECT_EQ(Next(), (Message{kChange, 0, h1}));
  EXPECT_EQ(Handle(0), h0);
  EXPECT_FALSE(InUse(Slot(1)));
  EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(h0) == 1; }, 100));
}

// Checks reports that change nothing: a box that cannot be opened arrives
// without a message, and its removal matches no slot (lParam -1).
TEST_F(PlugTest, ReportsWithoutSlot) {
  QSim_AddUsbBox(4, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  QSim_HoldUsbNotify(1);
  const uint32_t broken = QSim_AddUsbBox(4, 9);
  QSim_SetUsbBoxFault(broken, QSIM_USB_OPEN_FAILS, 1);
  QSim_HoldUsbNotify(0);
  EXPECT_EQ(Next(1000), Message{}) << "the report is taken in this wait, and posts nothing";
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
  QSim_UnplugUsbBox(broken);
  EXPECT_EQ(Next(), (Message{kChange, 0, kNone}));
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
  SettleChange();
  EXPECT_EQ(KV_GetChangeEvent(), 0u);
  EXPECT_EQ(KV_GetChangeHandle(), kNone);
}

// Checks that after Kv_ReleaseCard a plugged-in box is not taken up.
TEST_F(PlugTest, NothingAfterRelease) {
  QSim_AddUsbBox(4, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  Kv_ReleaseCard();
  const uint32_t threads = QSim_LiveThreadCount();
  const uint32_t late = QSim_AddUsbBox(4, 9);
  EXPECT_EQ(Next(1000), Message{});
  EXPECT_EQ(QSim_UsbBoxOpenHandles(late), 0u);
  EXPECT_LE(QSim_LiveThreadCount(), threads);
}

}  // namespace
}  // namespace quelltap::testing
