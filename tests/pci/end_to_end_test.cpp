// Whole calls on an 8-line ZQ5810 card and a 16-line ADC-family card: keys
// and caller ID played into lines come out of the exports, hook changes are
// posted, and a recording is written.
#include <string>
#include <vector>

#include "core/card.h"
#include "pci_fixture.h"
#include "sim/signals.h"

namespace quelltap::testing {
namespace {

class EndToEndTest : public PciTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Adds the card of the parameter: 0 = ZQ5810 with 8 lines, 1 = ADC family
  // with 16 lines.
  uint32_t AddCard() {
    return GetParam() == 0 ? QSim_AddPciCard(QSIM_PCI_ZQ5810, 8)
                           : QSim_AddPciCard(QSIM_PCI_ADC, 0x84);
  }
  uint32_t Lines() const { return GetParam() == 0 ? 8 : 16; }
  void Play(uint32_t dev, uint32_t line, const std::vector<int16_t>& samples) {
    QSim_QueueLineAudio(dev, line, samples.data(), static_cast<uint32_t>(samples.size()));
  }
  // Sleeps until the line's audio has been taken, then `extra_ms`.
  void PlayOut(uint32_t dev, uint32_t line, uint32_t extra_ms) {
    for (int i = 0; i < 100000 && QSim_QueuedLineAudio(dev, line) > 0; ++i) QSim_SleepMs(5);
    QSim_SleepMs(extra_ms);
  }
};

// Checks DTMF keys and a caller ID played into two lines.
TEST_P(EndToEndTest, KeysAndCallerId) {
  const uint32_t dev = AddCard();
  const uint32_t key_line = Lines() - 5;
  const uint32_t cid_line = Lines() - 2;
  ASSERT_EQ(Start(), 1);
  QSim_SleepMs(600);  // the histories settle on the lines' on-hook level

  simworld::CallerId cid;
  cid.date = "12221341";
  cid.number = "5551234";
  cid.name = "ALICE";
  Play(dev, cid_line, simworld::CallerIdSamples(cid));
  Play(dev, key_line, simworld::DtmfSamples("123#"));
  PlayOut(dev, cid_line, 200);
  PlayOut(dev, key_line, 200);

  std::vector<uint32_t> keys;
  for (uint32_t k = Kv_GetDtmfStr(0, key_line); k != 255 && keys.size() < 10;
       k = Kv_GetDtmfStr(0, key_line)) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 3, 15}));

  char date[64] = {}, number[64] = {}, name[64] = {};
  ASSERT_EQ(Kv_GetCidStr(0, cid_line, date, number, name), 1);
  EXPECT_STREQ(number, "5551234");
  EXPECT_STREQ(name, "ALICE");
  EXPECT_NE(std::string(date).find("1341"), std::string::npos) << date;
}

// Checks that lifting and putting down the handset post 0x8000 and 0x8001,
// and that a recording of the call is written frame by frame.
TEST_P(EndToEndTest, HookMessagesAndRecording) {
  const uint32_t dev = AddCard();
  const uint32_t line = Lines() - 1;
  ASSERT_EQ(Start(), 1);
  QSim_SleepMs(1000);
  Drain();
  QSim_SetLineVoltage(dev, line, QSIM_OFF_HOOK_VOLTS, 0);
  QSim_SleepMs(400);
  EXPECT_EQ(Drain(), (std::vector<Message>{{0x8000, line, 0}}));
  EXPECT_EQ(Kv_PhoneIsPickUp(0, line), 0);

  ASSERT_EQ(Kv_StartRecordFile(0, line, "call.rec"), 1);
  Play(dev, line, simworld::DtmfSamples("5"));
  QSim_SleepMs(1000);
  Kv_StopRecordFile(0, line);
  QSim_SleepMs(100);
  const std::string rec = ReadFile(dir_->File("call.rec"));
  EXPECT_EQ(rec.size() % 34, 0u);
  EXPECT_GE(rec.size(), 34u * 48);
  EXPECT_LE(rec.size(), 34u * 52);

  QSim_SetLineVoltage(dev, line, QSIM_ON_HOOK_VOLTS, 0);
  QSim_SleepMs(400);
  EXPECT_EQ(Drain(), (std::vector<Message>{{0x8001, line, 0}}));
  EXPECT_EQ(Kv_PhoneIsPickUp(0, line), 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, EndToEndTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return p.param == 0 ? std::string("Zq5810") : std::string("AdcFamily");
                         });

}  // namespace
}  // namespace quelltap::testing
