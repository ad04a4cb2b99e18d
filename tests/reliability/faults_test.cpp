// Faults and load on simulated boxes: boxes vanishing while their lines
// record, plug cycles beside recording boxes, a full disk, and application
// threads hammering every export while blocks flow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quelltap/sim.h"
#include "support/test_support.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kFrame = 34;

class FaultTest : public LibraryTest {
 protected:
  static uint64_t Size(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
  }
  static std::string RecordName(uint32_t box, uint32_t line) {
    return "box" + std::to_string(box) + "-line" + std::to_string(line) + ".rec";
  }
  // Start-up leaves about 0.6 s of blocks in the driver buffer (the boxes
  // send from their start command on, the block reader starts last); the
  // reader drains them at one per millisecond.
  static void DrainStartBacklog() { QSim_SleepMs(200); }
  // Waits for 0x8006 with this wParam; returns its lParam or kFreeSlot.
  uint32_t WaitPlug(uint32_t wparam) {
    for (int i = 0; i < 50; ++i) {
      const Message m = Next(2000);
      if (m.message == 0x8006 && m.wparam == wparam) return m.lparam;
      if (m.message == 0) break;
    }
    return kFreeSlot;
  }
};

// Checks that a box pulled out while all its lines record leaves each file
// with every frame made before the unplug, a whole number of frames, no file
// left open and its slot free.
TEST_F(FaultTest, UnplugWhileRecording) {
  const uint32_t box = QSim_AddUsbBox(4, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  DrainStartBacklog();
  const uint32_t files_before = QSim_OpenFileCount();
  const uint32_t handle = Handle(0);
  for (uint32_t l = 0; l < 4; ++l)
    ASSERT_EQ(Kv_StartRecordFile(handle, l, RecordName(0, l).c_str()), 1);
  const uint32_t sent_at_start = QSim_UsbBoxBlocksSent(box);
  QSim_SleepMs(2000);
  const uint32_t sent_at_unplug = QSim_UsbBoxBlocksSent(box);
  ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
  EXPECT_EQ(WaitPlug(0), handle);
  const uint32_t delivered = sent_at_unplug - sent_at_start;
  for (uint32_t l = 0; l < 4; ++l) {
    SCOPED_TRACE(l);
    const uint64_t size = Size(RecordName(0, l));
    EXPECT_EQ(size % kFrame, 0u);
    // At most the block in flight at each end is missing.
    EXPECT_GE(size / kFrame + 2, delivered);
    EXPECT_LE(size / kFrame, delivered + 1);
  }
  EXPECT_EQ(Handle(0), kFreeSlot);
  EXPECT_EQ(Kv_GetCardNumber(), 0u);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
  EXPECT_EQ(QSim_OpenFileCount(), files_before) << "record files of a vanished box stay open";
  for (uint32_t l = 0; l < 4; ++l) Kv_StopRecordFile(handle, l);
}

// Checks that plugging a box in and out many times beside a recording box
// leaves no thread, handle or file behind, keeps the card count right, and
// loses nothing of the other box's recording.
TEST_F(FaultTest, PlugCyclesBesideRecording) {
  const uint32_t steady = QSim_AddUsbBox(2, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  DrainStartBacklog();
  const uint32_t steady_handle = Handle(0);
  const uint32_t threads_started = QSim_LiveThreadCount();
  const uint32_t files_started = QSim_OpenFileCount();
  ASSERT_EQ(Kv_StartRecordFile(steady_handle, 1, "steady.rec"), 1);
  const uint32_t sent_at_start = QSim_UsbBoxBlocksSent(steady);
  const uint32_t visitor = QSim_AddUsbBox(8, 9);
  ASSERT_NE(WaitPlug(3), kFreeSlot);
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(QSim_UnplugUsbBox(visitor), 1);
    ASSERT_NE(WaitPlug(0), kFreeSlot);
    EXPECT_EQ(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(visitor), 0u);
    ASSERT_EQ(QSim_PlugUsbBox(visitor), 1);
    const uint32_t h = WaitPlug(3);
    ASSERT_NE(h, kFreeSlot);
    EXPECT_EQ(Kv_GetCardNumber(), 2u);
    EXPECT_EQ(Kv_GetLineIdNumber(h), 8u);
  }
  ASSERT_EQ(QSim_UnplugUsbBox(visitor), 1);
  ASSERT_NE(WaitPlug(0), kFreeSlot);
  Kv_StopRecordFile(steady_handle, 1);
  const uint32_t sent = QSim_UsbBoxBlocksSent(steady) - sent_at_start;
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(steady), 0u);
  const uint64_t frames = Size("steady.rec") / kFrame;
  EXPECT_EQ(Size("steady.rec") % kFrame, 0u);
  EXPECT_GE(frames + 2, sent);
  EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == threads_started; }, 3000));
  EXPECT_EQ(QSim_LiveThreadCount(), threads_started);
  EXPECT_EQ(QSim_OpenFileCount(), files_started);
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
}

// Checks that a full disk for a few writes loses only those frames: the
// recording goes on, the file stays whole-frame.
TEST_F(FaultTest, FullDiskLosesOnlyFailedFrames) {
  const uint32_t box = QSim_AddUsbBox(1, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  DrainStartBacklog();
  ASSERT_EQ(Kv_StartRecordFile(Handle(0), 0, "disk.rec"), 1);
  const uint32_t start = QSim_UsbBoxBlocksSent(box);
  QSim_SleepMs(500);
  QSim_FailFileWrites(10);
  QSim_SleepMs(1000);
  const uint32_t sent = QSim_UsbBoxBlocksSent(box) - start;
  Kv_StopRecordFile(Handle(0), 0);
  const uint64_t size = Size("disk.rec");
  EXPECT_EQ(size % kFrame, 0u);
  EXPECT_GE(size / kFrame + 10 + 2, sent);
  EXPECT_LE(size / kFrame + 10, sent + 1);
}

// Checks that application threads calling every export with good and bad
// handles, lines and null pointers while four boxes deliver blocks crash
// nothing and leave the boxes running.
TEST_F(FaultTest, ExportsUnderLoad) {
  std::vector<uint32_t> boxes;
  for (uint32_t n : {1u, 4u, 8u, 16u}) boxes.push_back(QSim_AddUsbBox(n, 9));
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  std::vector<uint32_t> handles = {0, 1, 0xFFFFFFFF, 0x12345};
  for (uint32_t i = 0; i < 4; ++i) handles.push_back(Handle(i));
  std::atomic<bool> stop{false};
  auto hammer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    char date[94], number[513], name[94], path[128], error[1024];
    uint8_t net[136];
    WaveFileInfo info{};
    std::vector<unsigned char> block_bytes(sizeof(WaveDataBlock) + 4096);
    auto* block = reinterpret_cast<WaveDataBlock*>(block_bytes.data());
    std::vector<int16_t> samples(32768);
    int round = 0;
    while (!stop) {
      const uint32_t h = handles[rng() % handles.size()];
      const uint32_t line = rng() % 20;
      const bool null = rng() % 4 == 0;
      Kv_PhoneIsRing(h, line);
      Kv_PhoneIsPickUp(h, line);
      Kv_LineDetect(h, line);
      Kv_GetDtmfStr(h, line);
      Kv_GetCidStr(h, line, null ? nullptr : date, null ? nullptr : number, null ? nullptr : name);
      Kv_ReadyReceiveDtmf(h, line);
      Kv_ReadyReceiveCid(h, line);
      Kv_InitCidBuf(h, line);
      Kv_GetVoiceActive(h, line);
      Kv_SetSenseValue(h, line, rng());
      Kv_CheckSilenceDelay(h, line, rng() % 40);
      Kv_SetDropLineDetectThreshold(h, line, rng());
      Kv_IsUsbOk(h);
      Kv_GetLineIdNumber(h);
      KV_GetDevLinkName(h, null ? nullptr : path);
      KV_GetDevHandle(rng() % 20);
      Kv_GetCardError(null ? nullptr : error);
      Kv_CheckRecordFileEnd(h, line);
      if (round % 7 == 0) {
        const std::string file = "storm-" + std::to_string(seed) + ".rec";
        Kv_StartRecordFile(h, line, null ? nullptr : file.c_str());
        Kv_StopRecordFile(h, line);
      }
      if (round % 11 == 0) {
        Kv_StartNetListen(h, line, null ? nullptr : net, nullptr);
        Kv_StopNetListen(h, line);
        Kv_StartListenLine(h, line);
        Kv_StopListenLine();
      }
      if (round % 13 == 0) {
        Kv_OpenWaveFile(null ? nullptr : "missing.wav", null ? nullptr : &info);
        Kv_SetWaveFilePosition(null ? nullptr : &info, rng());
        uint32_t got = 0;
        Kv_ReadWaveFileData(null ? nullptr : &info, null ? nullptr : block, null ? nullptr : &got,
                            1);
        block->format = rng() % 64;
        block->byte_count = rng() % 4096;
        Kv_DecodeWaveFileData(null ? nullptr : block, null ? nullptr : samples.data());
        Kv_CheckPlayFileEnd(h, line);
      }
      ++round;
      QSim_SleepMs(1 + rng() % 7);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned seed = 1; seed <= 4; ++seed) threads.emplace_back(hammer, seed);
  QSim_SleepMs(5000);
  stop = true;
  QSim_ExternalBegin();
  for (std::thread& t : threads) t.join();
  QSim_ExternalEnd();
  for (uint32_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(QSim_UsbBoxDroppedPackets(boxes[i]), 0u);
    EXPECT_EQ(Kv_IsUsbOk(Handle(i)), 1u);
  }
  EXPECT_EQ(Kv_GetCardNumber(), 4u);
}

}  // namespace
}  // namespace quelltap::testing
