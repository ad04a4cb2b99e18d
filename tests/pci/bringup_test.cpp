// Bring-up of PCI cards: the scan, reset retries, version buffers, card
// classes, the start-up log and the card error text.
#include <cstring>
#include <regex>
#include <string>

#include "core/card.h"
#include "core/process.h"
#include "pci_fixture.h"

namespace quelltap::testing {
namespace {

std::string CardError() {
  char text[1024];
  std::memset(text, 'x', sizeof text);
  Kv_GetCardError(text);
  return text;
}

// Checks that `parts` occur in `text` in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& p : parts) {
    const size_t found = text.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << p << "\nin: " << text;
    at = found + p.size();
  }
}

using BringUpTest = PciTest;

// Checks that the scan stops at the first empty slot.
TEST_F(BringUpTest, ScanStopsAtFirstMissingDevice) {
  QSim_AddPciCardAt(0, QSIM_PCI_ZQ5810, 8);
  QSim_AddPciCardAt(1, QSIM_PCI_ZQ5810, 4);
  const uint32_t third = QSim_AddPciCardAt(3, QSIM_PCI_ZQ5810, 16);
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(Kv_GetCardNumber(), 2u);
  EXPECT_EQ(KV_GetDevHandle(0), 0u);
  EXPECT_EQ(KV_GetDevHandle(1), 1u);
  EXPECT_EQ(KV_GetDevHandle(2), 0xFFFFFFFFu);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 12u);
  EXPECT_EQ(Counters(third).open, 0u);
  EXPECT_NE(log_->text().find("\nUSEDCARD = 2"), std::string::npos);
  char path[1024] = {};
  ASSERT_EQ(KV_GetDevLinkName(1, path), 1);
  EXPECT_NE(std::string(path).find("{57915835-a80c-42cf-afde-0ba0e6864d81}"), std::string::npos);
}

// Checks the line count and type taken from the version buffer, and the
// class read that follows when the count is not 4, 8 or 16.
TEST_F(BringUpTest, VersionBufferLineCount) {
  struct Case {
    uint32_t reported, card_class;
    uint8_t type, lines;
  } cases[] = {
      {4, 0, 0x61, 4},    {8, 0, 0x62, 8},   {16, 0, 0x63, 16},
      {12, 0, 0xFF, 12},  {0, 0, 0xFF, 0},   {12, 0x44, 0x44, 16},
      {6, 0x85, 0x85, 4}, {99, 0, 0xFF, 16},  // garbled: bounded to the 16 lines a card record
                                              // holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ZQ5810, c.reported);
    QSim_SetPciCardClass(dev, c.card_class);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(g_card_table[0].card_type.load(), c.type);
    EXPECT_EQ(g_card_table[0].line_count.load(), c.lines);
    EXPECT_EQ(Kv_GetLineIdNumber(0), c.lines);
    char line[64];
    std::snprintf(line, sizeof line, "\ncard0 channels=%d,Type=%x", c.lines, c.type);
    EXPECT_NE(log_->text().find(line), std::string::npos) << log_->text();
    EXPECT_EQ(Counters(dev).resets, 1u);
    // A card left at type 255 is served as an ADC-family card; its blocks
    // must touch nothing beyond the 16 lines a record holds.
    QSim_SleepMs(200);
    if (c.type == 0xFF) {
      EXPECT_GE(g_card_table[0].block_count.load(), 9u);
      EXPECT_EQ(g_card_table[0].line[0].hook_history.load(), 0xFFFFFFFFu) << "no analysis";
    }
    Kv_ReleaseCard();
  }
}

// Checks the retry loop: garbage answers are logged with their bytes and
// the attempt number, up to four resets.
TEST_F(BringUpTest, ResetRetriesAndTheirLogLines) {
  for (uint32_t garbage : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(garbage);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
    QSim_SetPciGarbageResets(dev, garbage);
    ASSERT_EQ(Start(), 1);
    std::string pattern = "\n\nZQ5810 Reset Card 0";
    for (uint32_t a = 1; a <= garbage; ++a) {
      pattern +=
          "\nCard is not a ZQ5810\n([0-9a-f]{1,2},){16}\nCard 0 Reset times=" + std::to_string(a);
    }
    if (garbage < 4) {
      pattern += "\nCard_VertionBuffer=EL1008ZQ5810-V2!!!\nCard 0 Reset times=" +
                 std::to_string(garbage + 1);
    }
    pattern += "\ncard0 channels=";
    const std::string text = log_->text();
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << text;
    EXPECT_EQ(Counters(dev).resets, garbage < 4 ? garbage + 1 : 4u);
    EXPECT_EQ(g_card_table[0].card_type.load(), garbage < 4 ? 0x62 : 0xFF);
    Kv_ReleaseCard();
  }
}

// Checks the card-class table of ADC-family cards and Kv_GetCardClass.
TEST_F(BringUpTest, CardClassTable) {
  struct Case {
    uint32_t card_class;
    uint8_t type, lines;
  } cases[] = {{0x83, 0x83, 8}, {0x86, 0xFF, 8}, {0x43, 0x43, 8},  {0x44, 0x44, 16},
               {0x45, 0x45, 4}, {0x81, 0x81, 8}, {0x82, 0x82, 16}, {0x84, 0x84, 16},
               {0x85, 0x85, 4}, {0x23, 0xFF, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card_class);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ADC, c.card_class);
    const uint8_t lines_before = g_card_table[0].line_count.load();
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(g_card_table[0].card_type.load(), c.type);
    // A class outside the table leaves the slot's line count as it was.
    EXPECT_EQ(g_card_table[0].line_count.load(), c.type == 0xFF ? lines_before : c.lines);
    EXPECT_EQ(Kv_GetCardClass(), c.card_class);
    // An ADC-family card never shows a version buffer: four logged resets.
    EXPECT_NE(log_->text().find("\nCard 0 Reset times=4"), std::string::npos);
    EXPECT_EQ(Counters(dev).interrupt_commands, 1u);
    Kv_ReleaseCard();
  }
}

// Checks the start-up on PCI cards: the log in order, the processor start,
// the card error text left by the failed USB search, and a clean release.
TEST_F(BringUpTest, StartAndRelease) {
  for (int32_t usb_loadable : {1, 0}) {
    SCOPED_TRACE(usb_loadable);
    QSim_Reset();
    QSim_SetLibraryLoadable(0, usb_loadable);
    const uint32_t threads_before = QSim_LiveThreadCount();
    const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
    ASSERT_EQ(Start(), 1);
    WaitBlocks(g_card_table[0], 2);
    ExpectInOrder(log_->text(),
                  {"\nCan't find USB device", "\n\nLoad CH365DLL OK!", "\nUSEDCARD = 1",
                   "\n\nZQ5810 Reset Card 0", "\ncard0 channels=8,Type=62",
                   "\nCountPerUs=10.000000", "\nCARD_ch_num=8", "\nStart_cpu()"});
    EXPECT_EQ(CardError(), "Can't find USB device");
    EXPECT_EQ(core::g_state.pci_mode.load(), 1u);
    QSimPciCounters c = Counters(dev);
    EXPECT_EQ(c.cpu_starts, 1u);
    EXPECT_EQ(c.interrupt_open, 1u);
    EXPECT_EQ(Kv_ReleaseCard(), 1);
    c = Counters(dev);
    EXPECT_EQ(c.open, 0u);
    EXPECT_EQ(c.interrupt_open, 0u);
    EXPECT_GE(c.aborts, 1u);
    EXPECT_EQ(KV_GetDevHandle(0), 0xFFFFFFFFu) << "the slot is free again";
    QSim_SleepMs(1);
    EXPECT_EQ(QSim_LiveThreadCount(), threads_before);
    // A second start finds the card again.
    ASSERT_EQ(Start(), 1);
    WaitBlocks(g_card_table[0], 1);
    EXPECT_EQ(Kv_ReleaseCard(), 1);
  }
  QSim_SetLibraryLoadable(0, 1);
}

}  // namespace
}  // namespace quelltap::testing
