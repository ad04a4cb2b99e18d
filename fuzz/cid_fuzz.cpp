// Caller-ID decoding over arbitrary line buffers and counts, through the
// pure decoders and through Kv_GetCidStr on a card placed in the table,
// under both rule sets. Besides the output bounds it checks that the result
// depends only on the bytes below the count: the same decode with every
// byte at or above the count changed must give the same outputs.
// Input: u16 cid_byte_count, u16 dtmf_digit_count, u8 blocks_since_digit
// (bit 7: the standards rules), then the caller-ID bytes (512) and the digit
// codes (512), zero-padded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "core/card.h"
#include "detect/cid_decoder.h"
#include "quelltap/quelltap.h"

using namespace quelltap;

namespace {

constexpr uint32_t kDevice = 0x7001;
constexpr size_t kGuard = 64;

void CheckBounded(const char* text, size_t size, size_t max) {
  if (strnlen(text, max + 1) > max) std::abort();
  for (size_t i = max + 1; i < size; ++i) {
    if (text[i] != 0x5A) std::abort();
  }
}

// The caller-ID bytes with everything at or above `count` replaced.
void Stale(const uint8_t* cid, uint32_t count, uint8_t (&out)[detect::kCidBufferBytes]) {
  for (size_t i = 0; i < sizeof out; ++i) {
    out[i] = i < count ? cid[i] : static_cast<uint8_t>(~cid[i] ^ (i * 37));
  }
}

struct Texts {
  char date[94 + kGuard], number[513 + kGuard], name[94 + kGuard];
  Texts() {
    std::memset(date, 0x5A, sizeof date);
    std::memset(number, 0x5A, sizeof number);
    std::memset(name, 0x5A, sizeof name);
  }
  bool operator==(const Texts& o) const {
    return std::strcmp(date, o.date) == 0 && std::strcmp(number, o.number) == 0 &&
           std::strcmp(name, o.name) == 0;
  }
};

int32_t GetCid(LineRecord& l, const uint8_t* cid, const uint8_t* codes, uint16_t cid_count,
               uint16_t digit_count, uint8_t blocks, Texts& out) {
  for (size_t i = 0; i < kCidCapacity; ++i) l.cid_bytes[i].store(cid[i]);
  for (size_t i = 0; i < kDigitCapacity; ++i) l.dtmf_digits[i].store(codes[i]);
  l.cid_byte_count.store(cid_count);
  l.dtmf_digit_count.store(digit_count);
  l.blocks_since_digit.store(blocks);
  const int32_t result = Kv_GetCidStr(kDevice, 0, out.date, out.number, out.name);
  if (result == 1) {
    CheckBounded(out.date, sizeof out.date, 93);
    CheckBounded(out.name, sizeof out.name, 93);
    CheckBounded(out.number, sizeof out.number, 512);
  } else if (out.date[0] != 0x5A || out.number[0] != 0x5A || out.name[0] != 0x5A) {
    std::abort();  // a 0 result leaves the buffers untouched
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t in[5 + 2 * kCidCapacity] = {};
  std::memcpy(in, data, size < sizeof in ? size : sizeof in);
  const uint16_t cid_count = static_cast<uint16_t>(in[0] | in[1] << 8);
  const uint16_t digit_count = static_cast<uint16_t>(in[2] | in[3] << 8);
  const uint8_t blocks = in[4] & 0x7F;
  const bool standard = (in[4] & 0x80) != 0;
  const uint8_t* cid = in + 5;
  const uint8_t* codes = in + 5 + kCidCapacity;

  uint8_t bytes[detect::kCidBufferBytes];
  uint8_t stale[detect::kCidBufferBytes];
  std::memcpy(bytes, cid, sizeof bytes);
  Stale(cid, cid_count, stale);
  for (const detect::CidRules rules : {detect::CidRules::kClassic, detect::CidRules::kStandard}) {
    detect::CidText text, other;
    const detect::FskCidStatus status = detect::DecodeFskCid(bytes, cid_count, &text, rules);
    CheckBounded(text.date, sizeof text.date, detect::kCidDateMax);
    CheckBounded(text.name, sizeof text.name, detect::kCidNameMax);
    if (detect::DecodeFskCid(stale, cid_count, &other, rules) != status) std::abort();
    if (status == detect::FskCidStatus::kDecoded &&
        (std::strcmp(text.date, other.date) != 0 || std::strcmp(text.number, other.number) != 0 ||
         std::strcmp(text.name, other.name) != 0)) {
      std::abort();  // a byte at or above the count reached the output
    }
  }
  char number[detect::kCidNumberMax + 1];
  detect::DecodeDtmfNumber(codes, digit_count > 512 ? 512 : digit_count, number);
  CheckBounded(number, sizeof number, detect::kCidNumberMax);

  config::g_settings.cid_standard_mode = standard ? 1 : 0;
  CardRecord& card = g_card_table[0];
  card.line_count.store(1);
  card.DeviceHandle.store(kDevice);
  LineRecord& l = card.line[0];
  Texts first, second;
  const int32_t result = GetCid(l, cid, codes, cid_count, digit_count, blocks, first);
  if (GetCid(l, stale, codes, cid_count, digit_count, blocks, second) != result) std::abort();
  if (result == 1 && !(first == second)) std::abort();

  l.dtmf_digit_count.store(digit_count);
  for (int i = 0; i < 4; ++i) {
    const uint32_t d = Kv_GetDtmfStr(kDevice, 0);
    if (d > 15 && d != 255) std::abort();
  }
  card.DeviceHandle.store(kFreeSlot);
  config::g_settings.cid_standard_mode = 0;
  return 0;
}
