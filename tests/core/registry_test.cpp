// Card table lookups, line addressing and the card queries, on a table the
// fixture fills directly.
#include "core/registry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/process.h"
#include "quelltap/quelltap.h"

namespace quelltap::core {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearAll(); }

  static void ClearAll() {
    for (CardRecord& card : g_card_table) {
      card.DeviceHandle.store(kFreeSlot);
      SetDevicePath(card, "");
      card.line_count.store(0);
    }
  }
  static void Place(size_t slot, uint32_t handle, uint8_t lines, const char* path = "") {
    g_card_table[slot].DeviceHandle.store(handle);
    g_card_table[slot].line_count.store(lines);
    SetDevicePath(g_card_table[slot], path);
  }
};

// Checks global numbering over slots in use, skipping free slots, and
// addressing by handle with local lines up to 15 whatever the line count.
TEST_F(RegistryTest, Addressing) {
  Place(0, 0x1000, 8);
  Place(2, 0x2000, 16);  // slot 1 free: numbering closes up over it
  Place(5, 0x3000, 4);
  struct {
    uint32_t device, line;
    CardRecord* card;
    uint32_t local;
  } const cases[] = {
      {0, 0, &g_card_table[0], 0},
      {0, 7, &g_card_table[0], 7},
      {0, 8, &g_card_table[2], 0},
      {0, 23, &g_card_table[2], 15},
      {0, 24, &g_card_table[5], 0},
      {0, 27, &g_card_table[5], 3},
      {0, 28, nullptr, 0},
      {0x3000, 7, &g_card_table[5], 7},
      {0x3000, 15, &g_card_table[5], 15},
      {0x3000, 16, nullptr, 0},
      {0x2000, 0xFFFFFFFF, nullptr, 0},
      {0x4000, 0, nullptr, 0},
      {kFreeSlot, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "device " << std::hex << c.device << " line " << std::dec << c.line);
    const LineRef ref = ResolveLine(c.device, c.line);
    EXPECT_EQ(ref.card, c.card);
    if (c.card != nullptr) {
      EXPECT_EQ(ref.line, c.local);
    }
  }
  EXPECT_EQ(Kv_GetLineIdNumber(0), 28u);
  EXPECT_EQ(Kv_GetLineIdNumber(0x2000), 16u);
  EXPECT_EQ(Kv_GetLineIdNumber(0x9999), 0u);
  EXPECT_EQ(KV_GetDevHandle(0), 0x1000u);
  EXPECT_EQ(KV_GetDevHandle(1), 0x2000u);
  EXPECT_EQ(KV_GetDevHandle(2), 0x3000u);
  EXPECT_EQ(KV_GetDevHandle(3), 0xFFFFFFFFu);
}

// Checks that a PCI card with handle 0 is reached only through global
// numbering: handle 0 with a line above its count reaches the next card.
TEST_F(RegistryTest, FirstPciCardHasHandleZero) {
  Place(0, 0, 8);
  Place(1, 1, 16);
  EXPECT_EQ(ResolveLine(0, 3).card, &g_card_table[0]);
  const LineRef next = ResolveLine(0, 9);
  EXPECT_EQ(next.card, &g_card_table[1]);
  EXPECT_EQ(next.line, 1u);
  EXPECT_EQ(FindCardByHandle(0), &g_card_table[0]);
  EXPECT_EQ(KV_GetDevHandle(0), 0u);
}

TEST_F(RegistryTest, DeviceLinkName) {
  Place(3, 0x77, 4, "\\\\?\\usb#vid_4348&pid_5537#1");
  char buffer[128];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KV_GetDevLinkName(0x77, buffer), 1);
  EXPECT_STREQ(buffer, "\\\\?\\usb#vid_4348&pid_5537#1");
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KV_GetDevLinkName(0x78, buffer), 0);
  EXPECT_EQ(buffer[0], 'x') << "buffer untouched when no card has the handle";
  // A null buffer is refused (it used to be written through).
  EXPECT_EQ(KV_GetDevLinkName(0x77, nullptr), 0);
  Kv_GetCardError(nullptr);
}

TEST_F(RegistryTest, EmptyTable) {
  EXPECT_EQ(Kv_GetLineIdNumber(0), 0u);
  EXPECT_EQ(Kv_GetCardClass(), 0u);
  EXPECT_EQ(KV_GetDevHandle(0), 0xFFFFFFFFu);
  EXPECT_FALSE(ResolveLine(0, 0));
}

// Checks that a path longer than the field is cut, never written past it.
TEST_F(RegistryTest, LongDevicePathIsCut) {
  const std::string longer(300, 'p');
  Place(0, 5, 1, longer.c_str());
  char buffer[128];
  EXPECT_EQ(KV_GetDevLinkName(5, buffer), 1);
  EXPECT_EQ(std::strlen(buffer), 127u);
}

}  // namespace
}  // namespace quelltap::core
