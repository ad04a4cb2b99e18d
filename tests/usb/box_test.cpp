// Discovery, start, acquisition and release of virtual boxes through the
// library, and the data path from a box to the input slots.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/alaw.h"
#include "core/registry.h"
#include "platform/chips.h"
#include "usb/acquisition.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

using BoxTest = LibraryTest;

// Checks that two boxes take slots 0 and 1 in device order, each start
// waits 500 ms, and global lines resolve to the right box and local line.
TEST_F(BoxTest, TwoBoxesTakeSlotsInOrder) {
  const uint32_t first = QSim_AddUsbBox(4, 9);
  const uint32_t second = QSim_AddUsbBox(8, 9);
  const uint64_t start = QSim_NowMs();
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  EXPECT_GE(QSim_NowMs() - start, 1100u);
  EXPECT_EQ(Kv_GetCardNumber(), 2u);
  EXPECT_EQ(Handle(0), KV_GetDevHandle(0));
  EXPECT_EQ(Handle(1), KV_GetDevHandle(1));
  EXPECT_EQ(Slot(0).line_count.load(), 4);
  EXPECT_EQ(Slot(1).line_count.load(), 8);
  EXPECT_EQ(Slot(0).card_type.load(), 0x94);
  EXPECT_EQ(Slot(1).card_type.load(), 0x98);
  EXPECT_EQ(Slot(1).line[7].channel_type.load(), 0x98);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 12u);
  char path[128];
  ASSERT_EQ(KV_GetDevLinkName(Handle(1), path), 1);
  EXPECT_EQ(std::string(path).rfind("\\\\?\\", 0), 0u) << path;
  EXPECT_EQ(QSim_UsbBoxOpenHandles(first), 2u);

  struct Case {
    uint32_t global, slot, local;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 3}, Case{4, 1, 0}, Case{11, 1, 7}}) {
    const core::LineRef ref = core::ResolveLine(0, c.global);
    ASSERT_TRUE(ref) << c.global;
    EXPECT_EQ(ref.card, &Slot(c.slot)) << c.global;
    EXPECT_EQ(ref.line, c.local) << c.global;
  }
  EXPECT_FALSE(core::ResolveLine(0, 12));

  // Through the whole path: box 2's line 5 off-hook is global line 9.
  QSim_SetLineVoltage(second, 5, QSIM_OFF_HOOK_VOLTS, 0);
  EXPECT_TRUE(WaitFor([] { return Kv_PhoneIsPickUp(0, 9) == 0; }, 2000));
  EXPECT_EQ(Kv_PhoneIsPickUp(0, 8), 1);
  EXPECT_EQ(Kv_PhoneIsPickUp(Handle(1), 5), 0);
  EXPECT_EQ(Kv_PhoneIsPickUp(Handle(0), 1), 1);

  QSim_SleepMs(3000);
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(first), 0u);
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(second), 0u);
  EXPECT_GT(QSim_UsbBoxBlocksSent(second), 150u);

  EXPECT_EQ(Kv_ReleaseCard(), 1);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(first), 0u);
  EXPECT_EQ(QSim_UsbBoxStarted(second), 0);
  EXPECT_FALSE(InUse(Slot(0)));
}

// Checks Kv_IsUsbOk across a pause of the blocks for two thresholds: a gap
// of the threshold in whole seconds keeps it at 1, a longer one clears it,
// and the next block sets it again.
TEST_F(BoxTest, UsbOkFollowsTheBlocks) {
  const uint32_t box = QSim_AddUsbBox(2, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  const uint32_t handle = Handle(0);
  EXPECT_EQ(Kv_IsUsbOk(handle + 4), 0u);
  ASSERT_TRUE(WaitFor([&] { return Kv_IsUsbOk(handle) == 1; }, 500));
  for (uint32_t threshold : {2u, 5u}) {
    Kv_SetUsbOkThreshold(threshold);
    QSim_SetUsbBoxFault(box, QSIM_USB_STOP_BLOCKS, 1);
    QSim_SleepMs(threshold * 1000 - 100);
    EXPECT_EQ(Kv_IsUsbOk(handle), 1u) << threshold;
    QSim_SleepMs(1200);
    EXPECT_EQ(Kv_IsUsbOk(handle), 0u) << threshold;
    QSim_SetUsbBoxFault(box, QSIM_USB_STOP_BLOCKS, 0);
    EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(handle) == 1; }, 60)) << threshold;
  }
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(box), 0u);
}

// Checks that the per-card start initialises lines below the line count
// only, also for counts above 16 (bounded to the 16 lines of the record).
TEST_F(BoxTest, PerCardStartInitialisesOwnLines) {
  for (uint32_t count : {4u, 99u}) {
    for (LineRecord& l : Slot(0).line) {
      l.drop_line_threshold.store(99);
      l.dtmf_detect_level.store(7);
      l.sense_value.store(1);
      l.cid_byte_count.store(5);
    }
    QSim_AddUsbBox(count, 9);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    const uint32_t initialised = count > 16 ? 16 : count;
    for (uint32_t i = 0; i < 16; ++i) {
      const LineRecord& l = Slot(0).line[i];
      const bool own = i < initialised;
      EXPECT_EQ(l.drop_line_threshold.load(), own ? 10 : 99) << count << " line " << i;
      EXPECT_EQ(l.dtmf_detect_level.load(), own ? 120 : 7) << count << " line " << i;
      EXPECT_EQ(l.sense_value.load(), own ? 150 : 1) << count << " line " << i;
      EXPECT_EQ(l.cid_byte_count.load(), own ? 0 : 5) << count << " line " << i;
    }
    Kv_ReleaseCard();
    QSim_Reset();
  }
}

// Checks boxes that report line counts without a layout: they are kept
// with the count they gave, their blocks of n x 5 packets are drained
// (nothing is dropped) without touching the line state, and they release
// cleanly. (Run under AddressSanitizer for the memory side.)
TEST_F(BoxTest, BadLineCounts) {
  for (uint32_t count : {0u, 3u, 17u, 99u}) {
    SCOPED_TRACE(count);
    const uint32_t box = QSim_AddUsbBox(count, 9);
    for (LineRecord& l : Slot(0).line) l.hook_history.store(0xABCD0123u);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    EXPECT_EQ(Slot(0).line_count.load(), count);
    EXPECT_EQ(Kv_GetLineIdNumber(Handle(0)), count);
    QSim_SleepMs(2000);
    EXPECT_EQ(Kv_IsUsbOk(Handle(0)), 1u);
    EXPECT_GE(QSim_UsbBoxBlocksSent(box), 100u);
    EXPECT_EQ(QSim_UsbBoxDroppedPackets(box), 0u);
    // No window analysis ran: the status packets of these counts carry nothing.
    EXPECT_EQ(Slot(0).line[0].hook_history.load(), count == 0 ? 0xABCD0123u : 0xFFFFFFFFu);
    EXPECT_EQ(Slot(0).line[15].hook_history.load(), count >= 16 ? 0xFFFFFFFFu : 0xABCD0123u);
    Kv_ReleaseCard();
    QSim_Reset();
  }
}

// Checks that garbage status packets of every layout only move voltage
// codes around: the library keeps running and releases cleanly.
TEST_F(BoxTest, GarbageStatusPackets) {
  std::vector<uint32_t> boxes;
  for (uint32_t count : {1u, 2u, 4u, 8u, 16u}) {
    boxes.push_back(QSim_AddUsbBox(count, 9));
    QSim_SetUsbBoxFault(boxes.back(), QSIM_USB_GARBAGE_STATUS, 1);
  }
  Listen();
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  EXPECT_EQ(Kv_GetCardNumber(), 5u);
  QSim_SleepMs(3000);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Kv_IsUsbOk(Handle(i)), 1u) << i;
    EXPECT_GT(QSim_UsbBoxStatusPackets(boxes[i]), 500u) << i;
  }
  for (Message m = Next(0); m.message != 0; m = Next(0)) {
    EXPECT_TRUE(m.message == 0x8000 || m.message == 0x8001) << m;
    EXPECT_LT(m.wparam, 16u) << m;
  }
}

// Checks the start-up faults: a box whose open fails is skipped, one with
// another signature or without its second open never identifies, one whose
// reads fail never delivers.
TEST_F(BoxTest, StartupFaults) {
  const uint32_t no_open = QSim_AddUsbBox(4, 9);
  QSim_SetUsbBoxFault(no_open, QSIM_USB_OPEN_FAILS, 1);
  const uint32_t signature = QSim_AddUsbBox(4, 9);
  QSim_SetUsbBoxIdent(signature, 1, 'M');
  const uint32_t second = QSim_AddUsbBox(8, 9);
  QSim_SetUsbBoxFault(second, QSIM_USB_SECOND_OPEN_FAILS, 1);
  const uint32_t reads = QSim_AddUsbBox(2, 9);
  QSim_SetUsbBoxFault(reads, QSIM_USB_READS_FAIL, 1);
  const uint32_t good = QSim_AddUsbBox(16, 9);
  // Unidentified boxes keep the count their slot held: make it known.
  for (CardRecord& card : g_card_table) card.line_count.store(0);

  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  EXPECT_EQ(Kv_GetCardNumber(), 4u);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(no_open), 0u);
  EXPECT_EQ(Slot(0).line_count.load(), 0) << "wrong signature";
  EXPECT_EQ(Slot(1).line_count.load(), 0) << "no second open";
  EXPECT_EQ(Slot(1).interrupt_handle.load(), chips::kInvalidHandle);
  EXPECT_EQ(Slot(2).line_count.load(), 0) << "reads fail";
  EXPECT_EQ(Slot(3).line_count.load(), 16);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 16u);
  QSim_SleepMs(1000);
  EXPECT_EQ(Kv_IsUsbOk(Handle(0)), 1u) << "0 lines: every poll is a block";
  EXPECT_EQ(Kv_IsUsbOk(Handle(2)), 0u);
  EXPECT_EQ(Kv_IsUsbOk(Handle(3)), 1u);
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(good), 0u);
}

// Checks that boxes vanishing while their threads wait in reads end those
// threads, that reads failing mid-run end the status reader only, and that
// Kv_IsUsbOk answers for the box asked about: a box whose blocks stopped
// reads 0 while another box still delivers.
TEST_F(BoxTest, VanishingBoxesEndTheirThreads) {
  const uint32_t a = QSim_AddUsbBox(4, 9);
  const uint32_t b = QSim_AddUsbBox(16, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  const uint32_t ha = Handle(0), hb = Handle(1);
  const uint32_t running = QSim_LiveThreadCount();
  QSim_SleepMs(200);
  ASSERT_EQ(Kv_IsUsbOk(hb), 1u);
  QSim_SetUsbBoxFault(b, QSIM_USB_READS_FAIL, 1);
  const uint64_t failed_at = QSim_NowMs();
  EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == running - 1; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(hb) == 0; }, 4000));
  // More than the 2-second threshold in whole calendar seconds.
  EXPECT_GE(QSim_NowMs() - failed_at, 2000u);
  EXPECT_LE(QSim_NowMs() - failed_at, 3100u);
  EXPECT_EQ(Kv_IsUsbOk(ha), 1u) << "box a still delivers";
  QSim_UnplugUsbBox(a);
  EXPECT_EQ(Next(), (Message{0x8006, 0, ha}));
  EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == running - 3; }, 2000));
  EXPECT_EQ(Kv_IsUsbOk(hb), 0u);
  QSim_UnplugUsbBox(b);
  EXPECT_EQ(Next(), (Message{0x8006, 0, hb}));
  EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == running - 4; }, 2000));
  EXPECT_EQ(Kv_GetCardNumber(), 0u);
}

// Checks the data path of every layout: the box's blocks, read by the block
// reader's step, give each line's queued audio sample for sample (through
// G.711 A-law for 16 lines); the status reader's step takes the
// identification, then voltage codes from the line voltages.
TEST_F(BoxTest, BlocksAndStatusFromTheBox) {
  codec::BuildAlawTable();
  for (uint32_t count : {1u, 2u, 4u, 8u, 16u}) {
    SCOPED_TRACE(count);
    const uint32_t box = QSim_AddUsbBox(count, 9);
    char path[chips::kPathBytes];
    ASSERT_TRUE(chips::UsbDeviceName(0, path));
    auto card = std::make_unique<CardRecord>();
    card->line_analysis.store(1);  // as after the per-card start
    const uint32_t handle = chips::UsbOpen(path);
    const uint32_t interrupt = chips::UsbOpen(path);
    ASSERT_NE(interrupt, chips::kInvalidHandle);
    EXPECT_EQ(chips::UsbOpen(path), chips::kInvalidHandle) << "two opens per box";
    card->DeviceHandle.store(handle);
    chips::UsbSetTimeouts(interrupt, 2000, 2000, 1000, 1000);
    chips::UsbSetBufUpload(handle, true);
    for (uint32_t line = 0; line < count; ++line) {
      int16_t audio[320];
      for (int j = 0; j < 320; ++j) audio[j] = static_cast<int16_t>((line + 1) * 1500 - j * 97);
      QSim_QueueLineAudio(box, line, audio, 320);
      QSim_SetLineVoltage(box, line, -20.0 - line, 0);
    }
    const uint8_t command[8] = {};
    uint32_t length = 8;
    ASSERT_TRUE(chips::UsbWriteAux(handle, command, &length));

    ASSERT_TRUE(usb::StatusReaderStep(*card, interrupt));
    EXPECT_EQ(card->line_count.load(), count);
    usb::BlockBuffer buffer;
    EXPECT_FALSE(usb::BlockReaderStep(*card, buffer)) << "no block before 20 ms";
    QSim_SleepMs(40);
    EXPECT_EQ(chips::UsbQueryBufUpload(handle),
              static_cast<int32_t>(2 * usb::PacketsPerBlock(count)));
    for (int block = 0; block < 2; ++block) {
      ASSERT_TRUE(usb::BlockReaderStep(*card, buffer));
      for (uint32_t line = 0; line < count; ++line) {
        int mismatches = 0;
        for (int j = 0; j < 160; ++j) {
          const int16_t sent = static_cast<int16_t>((line + 1) * 1500 - (block * 160 + j) * 97);
          const int16_t want = count == 16 ? alaw_to_linear(linear_to_alaw(sent)) : sent;
          if (card->line[line].input[j] != want) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << "line " << line << " block " << block;
      }
    }
    EXPECT_EQ(chips::UsbQueryBufUpload(handle), 0);
    EXPECT_EQ(Kv_IsUsbOk(handle), 0u) << "not a card of the table";
    EXPECT_EQ(card->usb_ok.load(), 1u);

    // 32 status packets: one window of a 16-line box, two of the others.
    for (int k = 0; k < 32; ++k) ASSERT_TRUE(usb::StatusReaderStep(*card, interrupt));
    for (uint32_t line = 0; line < count; ++line) {
      const float volts = -20.0f - static_cast<float>(line);
      // Within a code step, and the half bit of a 16-line packet.
      EXPECT_NEAR(card->line[line].voltage_min, volts, 1.0) << line;
      EXPECT_NEAR(card->line[line].voltage_abs_max, -volts, 1.0) << line;
    }
    // A read on a closed handle fails.
    chips::UsbClose(interrupt);
    EXPECT_FALSE(usb::StatusReaderStep(*card, interrupt));
    chips::UsbClose(handle);
    QSim_Reset();
  }
}

// Checks the virtual box's limits: a buffer nobody drains holds 160 blocks
// and counts the whole blocks it drops; an interrupt read without packets
// gives up after the interrupt time-out.
TEST_F(BoxTest, DriverBufferAndInterruptTimeout) {
  const uint32_t box = QSim_AddUsbBox(8, 9);
  char path[chips::kPathBytes];
  ASSERT_TRUE(chips::UsbDeviceName(0, path));
  const uint32_t handle = chips::UsbOpen(path);
  EXPECT_EQ(chips::UsbQueryBufUpload(handle), -1) << "buffered upload off";
  chips::UsbSetTimeouts(handle, 2000, 2000, 1000, 300);
  chips::UsbSetBufUpload(handle, true);
  const uint8_t command[8] = {};
  uint32_t length = 8;
  chips::UsbWriteAux(handle, command, &length);
  QSim_SleepMs(200 * 20);
  EXPECT_EQ(chips::UsbQueryBufUpload(handle), 160 * 40);
  EXPECT_EQ(QSim_UsbBoxBlocksSent(box), 160u);
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(box), 40u * 40u);

  uint8_t packet[8];
  length = 8;
  ASSERT_TRUE(chips::UsbReadInter(handle, packet, &length));
  EXPECT_EQ(packet[0], 'E');
  QSim_SetUsbBoxFault(box, QSIM_USB_STOP_STATUS, 1);
  const uint64_t before = QSim_NowMs();
  EXPECT_FALSE(chips::UsbReadInter(handle, packet, &length));
  EXPECT_EQ(QSim_NowMs() - before, 300u);
  QSim_SetUsbBoxFault(box, QSIM_USB_STOP_STATUS, 0);
  EXPECT_TRUE(chips::UsbReadInter(handle, packet, &length));
  EXPECT_EQ(QSim_UsbBoxStatusPackets(box), 1u);
  // The second start command stops the box.
  chips::UsbWriteAux(handle, command, &length);
  EXPECT_EQ(QSim_UsbBoxStarted(box), 0);
  chips::UsbClose(handle);
}

}  // namespace
}  // namespace quelltap::testing
