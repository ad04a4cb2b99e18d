#include "detect/cid_decoder.h"

#include <cstring>

namespace quelltap::detect {
namespace {

constexpr uint32_t kSdmfDateBytes = 8;
constexpr uint32_t kSdmfNumberMax = 31;
constexpr uint32_t kMdmfMaxParameters = 3;
constexpr uint32_t kMdmfMaxData = 31;
constexpr uint8_t kMarkerCode = 10;  // codes 10..15: A, B, C, D, *, #

// A text being built with its own length, so that data bytes are appended
// as received.
struct Output {
  char* text;
  size_t length;
  size_t capacity;  // characters, without the NUL
  void Append(const uint8_t* data, size_t n) {
    if (n > capacity - length) n = capacity - length;
    std::memcpy(text + length, data, n);
    length += n;
    text[length] = '\0';
  }
};

}  // namespace

FskCidStatus DecodeFskCid(const uint8_t (&bytes)[kCidBufferBytes], uint32_t count,
                          CidText* out) {
  if (count > kCidBufferBytes) count = kCidBufferBytes;
  const uint8_t type = bytes[0];
  if (count > 2 && type != kCidSingleMessage && type != kCidMultipleMessage) {
    return FskCidStatus::kBadType;
  }
  const uint32_t length = bytes[1];
  if (count < length + 3) return FskCidStatus::kIncomplete;

  Output date{out->date, 0, kCidDateMax};
  Output number{out->number, 0, kCidNumberMax};
  Output name{out->name, 0, kCidNameMax};
  out->date[0] = out->number[0] = out->name[0] = '\0';

  if (type == kCidSingleMessage) {
    date.Append(&bytes[2], kSdmfDateBytes);
    const uint32_t digits = length - 8;  // wraps for L < 8: out of range too
    if (digits >= 1 && digits <= kSdmfNumberMax) number.Append(&bytes[10], digits);
    return FskCidStatus::kDecoded;
  }

  // Parameters starting inside the body (offset below L + 2); L <= 255
  // keeps every read inside the buffer.
  uint32_t offset = 2;
  for (uint32_t p = 0; p < kMdmfMaxParameters && offset < length + 2; ++p) {
    const uint8_t param = bytes[offset];
    const uint32_t n = bytes[offset + 1];
    if (n <= kMdmfMaxData) {
      Output* target = nullptr;
      switch (param) {
        case 1: target = &date; break;
        case 2:
        case 3: target = &number; break;
        case 7: target = &name; break;
        default: break;
      }
      if (target != nullptr) target->Append(&bytes[offset + 2], n);
    }
    offset += n + 2;
  }
  return FskCidStatus::kDecoded;
}

void DecodeDtmfNumber(const uint8_t* codes, uint32_t count, char (&number)[kCidNumberMax + 1]) {
  if (count > kCidNumberMax) count = kCidNumberMax;
  uint32_t markers = 0;
  uint32_t first = count, second = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (codes[i] < kMarkerCode) continue;
    if (markers == 0) first = i;
    else if (markers == 1) second = i;
    ++markers;
  }
  uint32_t begin = 0, end = count;
  if (markers == 1) {
    if (first >= count / 2) {
      end = first;
    } else {
      begin = first + 1;
    }
  } else if (markers >= 2) {
    begin = first + 1;
    end = second;
  }
  size_t length = 0;
  for (uint32_t i = begin; i < end; ++i) {
    if (codes[i] < kMarkerCode) number[length++] = static_cast<char>('0' + codes[i]);
  }
  number[length] = '\0';
}

}  // namespace quelltap::detect
