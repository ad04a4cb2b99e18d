// A simulated USB box gives its driver buffer back when it is pulled out, and
// handles still open on it stay safe to use.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

#include "platform/chips.h"
#include "quelltap/sim.h"

namespace quelltap::chips {
namespace {

// Opens the last present box the way the library does and switches it on.
uint32_t OpenAndStart() {
  char path[kPathBytes] = {};
  for (uint32_t i = 0; UsbDeviceName(i, path); ++i) {
  }
  const uint32_t handle = UsbOpen(path);
  UsbSetBufUpload(handle, true);
  const uint8_t command[8] = {};
  uint32_t length = 8;
  UsbWriteAux(handle, command, &length);
  return handle;
}

size_t HeapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // large blocks are mapped
#else
  return 0;
#endif
}

TEST(SimUsbBox, UnplugFreesTheDriverBufferAndKeepsOldHandlesSafe) {
  QSim_Reset();
  QSim_SetSpeed(0);
  [[maybe_unused]] const size_t before = HeapInUse();
  uint32_t box = 0;
  for (int cycle = 0; cycle < 40; ++cycle) {
    SCOPED_TRACE(cycle);
    box = QSim_AddUsbBox(16, 9);
    const uint32_t handle = OpenAndStart();
    ASSERT_NE(handle, kInvalidHandle);
    QSim_SleepMs(100);
    EXPECT_EQ(UsbQueryBufUpload(handle), 5 * 40);
    ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
    // The old handle answers as a dead one.
    uint8_t data[64];
    uint32_t length = sizeof data;
    EXPECT_EQ(UsbQueryBufUpload(handle), -1);
    EXPECT_FALSE(UsbReadData(handle, data, &length));
    EXPECT_EQ(length, 0u);
    UsbClose(handle);
  }
#if defined(__GLIBC__)
  // 40 kept buffers of a 16-line box would be 8 MB.
  EXPECT_LT(HeapInUse(), before + 1024 * 1024);
#endif
  // The last box plugged in again gets a new buffer.
  ASSERT_EQ(QSim_PlugUsbBox(box), 1);
  const uint32_t handle = OpenAndStart();
  QSim_SleepMs(100);
  EXPECT_EQ(UsbQueryBufUpload(handle), 5 * 40);
  UsbClose(handle);
  QSim_Reset();
}

}  // namespace
}  // namespace quelltap::chips
