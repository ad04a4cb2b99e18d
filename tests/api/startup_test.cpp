// Start-up and shutdown with and without the chip libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quelltap/sim.h"
#include "support/test_support.h"

namespace {

std::string CardError() {
  char text[1024];
  std::memset(text, 'x', sizeof text);
  Kv_GetCardError(text);
  return text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { QSim_Reset(); }
  void TearDown() override {
    Kv_ReleaseCard();
    QSim_Reset();
  }
};

// Checks that a machine with no hardware starts, reports the PCI failure
// text last, and can be released and started again.
TEST_F(StartupTest, NoHardware) {
  EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
  EXPECT_EQ(Kv_GetCardNumber(), 0u);
  EXPECT_EQ(CardError(), "Not  found PCI card");
  EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0) << "second start while started";
  EXPECT_EQ(Kv_ReleaseCard(), 1);
  EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
  EXPECT_EQ(Kv_ReleaseCard(), 1);
}

TEST_F(StartupTest, ReleaseWithoutStart) { EXPECT_EQ(Kv_ReleaseCard(), 1); }

// Checks that an unloadable USB library leaves the GBK text, which the PCI
// steps then replace.
TEST_F(StartupTest, UsbLibraryNotLoadable) {
  QSim_SetLibraryLoadable(0, 0);
  QSim_SetLibraryLoadable(1, 0);
  EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
  EXPECT_EQ(CardError(), "\nLoad DLL Error");
  Kv_ReleaseCard();
  QSim_SetLibraryLoadable(1, 1);
  std::string log;
  {
    quelltap::testing::LogCapture capture;
    EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
    log = capture.text();
  }
  EXPECT_EQ(CardError(), "Not  found PCI card");
  EXPECT_EQ(log.find("\nCan't find USB device"), 0u) << log;
}

}  // namespace
