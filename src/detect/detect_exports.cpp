// DTMF and caller-ID exports. They run on application threads while the
// acquisition thread appends to the same buffers: counts are loaded with
// acquire before the bytes below them are read.
#include <cstring>

#include "config/settings.h"
#include "core/export_shell.h"
#include "core/registry.h"
#include "detect/cid_decoder.h"
#include "detect/detect.h"
#include "quelltap/quelltap.h"

using namespace quelltap;

namespace {

constexpr uint32_t kNoDigitResult = 255;

void CopyText(char* to, const char* from, size_t max) {
  const size_t n = strnlen(from, max);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

extern "C" {

QT_API void QT_CALL Kv_ReadyReceiveDtmf(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return;
  detect::RearmDtmf(ref.rec());
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API uint32_t QT_CALL Kv_GetDtmfStr(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return kNoDigitResult;
  uint8_t code = 0;
  if (!detect::TakeDigit(ref.rec(), &code)) return kNoDigitResult;
  if (code <= 9 || code == 14 || code == 15) return code;
  if (code <= 13 && detect::StandardDtmfMode()) return code;  // keys A..D
  return kNoDigitResult;  // keys A..D are consumed unreported
} catch (...) {
  return core::ExportFailure(__func__, kNoDigitResult);
}

QT_API int32_t QT_CALL Kv_GetCidStr(uint32_t device, uint32_t line, char* date, char* number,
                                    char* name) noexcept try {
  if (date == nullptr || number == nullptr || name == nullptr) return 0;
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 0;
  LineRecord& l = ref.rec();

  uint32_t count = l.cid_byte_count.load(std::memory_order_acquire);
  if (count > kCidCapacity) count = kCidCapacity;
  uint8_t bytes[detect::kCidBufferBytes];
  for (size_t i = 0; i < kCidCapacity; ++i) {
    bytes[i] = l.cid_bytes[i].load(std::memory_order_relaxed);
  }

  detect::CidText text;
  const detect::CidRules rules = config::g_settings.cid_standard_mode != 0
                                     ? detect::CidRules::kStandard
                                     : detect::CidRules::kClassic;
  switch (detect::DecodeFskCid(bytes, count, &text, rules)) {
    case detect::FskCidStatus::kBadType:
    case detect::FskCidStatus::kBadChecksum: detect::RearmCid(l); return 0;
    case detect::FskCidStatus::kDecoded: detect::RearmCid(l); break;
    case detect::FskCidStatus::kIncomplete: {
      if (l.blocks_since_digit.load(std::memory_order_relaxed) <= detect::kCidDtmfQuietBlocks) {
        return 0;
      }
      uint32_t digits = l.dtmf_digit_count.load(std::memory_order_acquire);
      if (digits < 2) return 0;
      if (digits > kDigitCapacity) digits = kDigitCapacity;
      uint8_t codes[kDigitCapacity];
      for (uint32_t i = 0; i < digits; ++i) {
        codes[i] = l.dtmf_digits[i].load(std::memory_order_relaxed);
      }
      detect::DecodeDtmfNumber(codes, digits, text.number);
      l.dtmf_digit_count.store(0, std::memory_order_relaxed);
      l.blocks_since_digit.store(0, std::memory_order_relaxed);
      break;
    }
  }
  CopyText(date, text.date, detect::kCidDateMax);
  CopyText(number, text.number, detect::kCidNumberMax);
  CopyText(name, text.name, detect::kCidNameMax);
  l.cid_rearm_countdown.store(config::g_settings.cid_rcv_time_interval, std::memory_order_relaxed);
  l.fsk.RequestReset();
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_ReadyReceiveCid(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (ref) detect::RearmCid(ref.rec());
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_InitCidBuf(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (ref) ref.rec().cid_byte_count.store(0, std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

}  // extern "C"
