// Caller-ID decoding over arbitrary line buffers and counts, through the
// pure decoders and through Kv_GetCidStr on a card placed in the table.
// Input: u16 cid_byte_count, u16 dtmf_digit_count, u8 blocks_since_digit,
// then the caller-ID bytes (512) and the digit codes (512), zero-padded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/card.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t in[5 + 2 * kCidCapacity] = {};
  std::memcpy(in, data, size < sizeof in ? size : sizeof in);
  const uint16_t cid_count = static_cast<uint16_t>(in[0] | in[1] << 8);
  const uint16_t digit_count = static_cast<uint16_t>(in[2] | in[3] << 8);
  const uint8_t* cid = in + 5;
  const uint8_t* codes = in + 5 + kCidCapacity;

  uint8_t bytes[detect::kCidBufferBytes];
  std::memcpy(bytes, cid, sizeof bytes);
  detect::CidText text;
  detect::DecodeFskCid(bytes, cid_count, &text);
  CheckBounded(text.date, sizeof text.date, detect::kCidDateMax);
  CheckBounded(text.name, sizeof text.name, detect::kCidNameMax);
  char number[detect::kCidNumberMax + 1];
  detect::DecodeDtmfNumber(codes, digit_count > 512 ? 512 : digit_count, number);
  CheckBounded(number, sizeof number, detect::kCidNumberMax);

  CardRecord& card = g_card_table[0];
  card.line_count.store(1);
  card.DeviceHandle.store(kDevice);
  LineRecord& l = card.line[0];
  for (size_t i = 0; i < kCidCapacity; ++i) l.cid_bytes[i].store(cid[i]);
  for (size_t i = 0; i < kDigitCapacity; ++i) l.dtmf_digits[i].store(codes[i]);
  l.cid_byte_count.store(cid_count);
  l.dtmf_digit_count.store(digit_count);
  l.dtmf_read_index.store(0);
  l.blocks_since_digit.store(in[4]);
  char date[94 + kGuard], num[513 + kGuard], name[94 + kGuard];
  std::memset(date, 0x5A, sizeof date);
  std::memset(num, 0x5A, sizeof num);
  std::memset(name, 0x5A, sizeof name);
  if (Kv_GetCidStr(kDevice, 0, date, num, name) == 1) {
    CheckBounded(date, sizeof date, 93);
    CheckBounded(name, sizeof name, 93);
    CheckBounded(num, sizeof num, 512);
  } else if (date[0] != 0x5A || num[0] != 0x5A || name[0] != 0x5A) {
    std::abort();  // a 0 result leaves the buffers untouched
  }
  l.dtmf_digit_count.store(digit_count);
  for (int i = 0; i < 4; ++i) {
    const uint32_t d = Kv_GetDtmfStr(kDevice, 0);
    if (d > 15 && d != 255) std::abort();
  }
  card.DeviceHandle.store(kFreeSlot);
  return 0;
}
