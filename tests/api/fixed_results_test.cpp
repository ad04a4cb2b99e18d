// Exports of features the library does not provide.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
#include "quelltap/quelltap.h"

namespace quelltap {
namespace {

std::vector<unsigned char> Snapshot() {
  std::vector<unsigned char> bytes(sizeof g_card_table + sizeof config::g_settings);
  std::memcpy(bytes.data(), static_cast<const void*>(&g_card_table), sizeof g_card_table);
  std::memcpy(bytes.data() + sizeof g_card_table, static_cast<const void*>(&config::g_settings),
              sizeof config::g_settings);
  return bytes;
}

// Checks each fixed result for a spread of arguments (a real card's handle
// among them), and that no call changes the card table or the settings.
TEST(FixedResults, ReturnTheirValuesAndChangeNothing) {
  g_card_table[0].DeviceHandle.store(0x10);
  g_card_table[0].line_count.store(4);
  const uint32_t args[] = {0, 1, 0x10, 15, 16, 0xFFFFFFFF};
  using R = std::function<uint32_t(uint32_t)>;
  const struct {
    const char* name;
    R call;
    uint32_t result;
  } cases[] = {
      {"Kv_ExtLine_Card_Detect", [](uint32_t) { return Kv_ExtLine_Card_Detect(); }, 0},
      {"Kv_ExtLine_GetBusyToneStatus", [](uint32_t) { return Kv_ExtLine_GetBusyToneStatus(); }, 1},
      {"Kv_ExtLine_PolarityReversalDetect",
       [](uint32_t) { return Kv_ExtLine_PolarityReversalDetect(); }, 0},
      {"Kv_ExtLine_PhoneRingDetect", [](uint32_t) { return Kv_ExtLine_PhoneRingDetect(); }, 0},
      {"Kv_GetBusyStatus", [](uint32_t a) { return Kv_GetBusyStatus(a, a); }, 0},
      {"Kv_GetCallerIDRawStr", [](uint32_t a) { return Kv_GetCallerIDRawStr(a, a, a); }, 0},
      {"Kv_GetCallerIDStr", [](uint32_t a) { return Kv_GetCallerIDStr(a, a, a); }, 0},
      {"Kv_GetCidCode", [](uint32_t a) { return Kv_GetCidCode(a, a); }, 0},
      {"Kv_GetVadData", [](uint32_t a) { return Kv_GetVadData(a, a, a); }, 0},
      {"Kv_GetPcControlHookState", [](uint32_t a) { return Kv_GetPcControlHookState(a, a); }, 1},
      {"Kv_GetSpaekState", [](uint32_t) { return Kv_GetSpaekState(); }, 1},
      {"Kv_GetDialState", [](uint32_t) { return Kv_GetDialState(); }, 1},
      {"Kv_Wave2GsmFile", [](uint32_t a) { return Kv_Wave2GsmFile(a, a); }, 1},
  };
  const auto before = Snapshot();
  for (const uint32_t a : args) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(a), c.result);
    }
    Kv_ExtLine_PhoneHookDetect(a);
    Kv_PickUpPhone(a, a, a);
    Kv_SetBusyPara(a);
    Kv_SetDtmfAttenuate(a, a, a);
    Kv_SetDtmfThreshold(a, a, a);
    Kv_SetSigPara(a, a);
    Kv_SetSpkVol(a);
    Kv_SetTonePara(a, a, a, a);
    Kv_StartSigCheck(a, a);
    Kv_StartSilenceCheck(a, a);
    Kv_StartToneSigCheck(a, a);
    Kv_StopSigCheck(a, a);
    Kv_StopSilenceCheck(a, a);
    Kv_StopToneSigCheck(a, a);
    Kv_OnOffSpeaker(a);
    Kv_SetPlayDevice(a);
    Kv_Dial(a, a, a);
  }
  EXPECT_TRUE(Snapshot() == before);
  g_card_table[0].DeviceHandle.store(kFreeSlot);
  g_card_table[0].line_count.store(0);
}

}  // namespace
}  // namespace quelltap
