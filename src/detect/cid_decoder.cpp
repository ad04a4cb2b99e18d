#include "detect/cid_decoder.h"

#include <algorithm>
#include <cstring>

namespace quelltap::detect {
namespace {

constexpr uint32_t kSdmfDateBytes = 8;
constexpr uint32_t kSdmfNumberMax = 31;
constexpr uint32_t kMdmfMaxParameters = 3;
constexpr uint32_t kMdmfMaxData = 31;
constexpr uint8_t kMarkerCode = 10;  // codes 10..15: A, B, C, D, *, #

// A zero-terminated text being built, with its length and room.
struct Output {
  char* text;
  size_t length;
  size_t capacity;  // characters, without the NUL

  // Appends `data` up to its first NUL, cut at the room left.
  void Append(const uint8_t* data, size_t n) { Put(data, std::min(TextLength(data, n), Room())); }
  // Appends `data` up to its first NUL only if all of that fits.
  void AppendWhole(const uint8_t* data, size_t n) {
    n = TextLength(data, n);
    if (n <= Room()) Put(data, n);
  }

 private:
  static size_t TextLength(const uint8_t* data, size_t n) {
    const void* nul = std::memchr(data, 0, n);
    return nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
  }
  size_t Room() const { return capacity - length; }
  void Put(const uint8_t* data, size_t n) {
    std::memcpy(text + length, data, n);
    length += n;
    text[length] = '\0';
  }
};

struct Outputs {
  Output date, number, name;
  // The output of a multiple data message parameter type, or nullptr.
  Output* For(uint8_t type) {
    switch (type) {
      case 1: return &date;
      case 2:
      case 3: return &number;
      case 7: return &name;
      default: return nullptr;
    }
  }
};

// How many of the `n` bytes from offset `from` were received.
uint32_t Received(uint32_t from, uint32_t n, uint32_t count) {
  return from >= count ? 0 : std::min(n, count - from);
}

bool ChecksumOk(const uint8_t (&bytes)[kCidBufferBytes], uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length + 3; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum == 0;
}

// The library's own rules. Bytes at or above `count` are stale: they belong
// to an earlier message, or to none.
void DecodeClassic(const uint8_t (&bytes)[kCidBufferBytes], uint32_t count, uint32_t length,
                   Outputs& o) {
  if (bytes[0] == kCidSingleMessage) {
    o.date.Append(&bytes[2], Received(2, kSdmfDateBytes, count));
    const uint32_t digits = length - 8;  // wraps for L < 8: out of range too
    if (digits >= 1 && digits <= kSdmfNumberMax) o.number.Append(&bytes[10], digits);
    return;
  }
  // Parameters starting inside the body (offset below L + 2, so their type
  // and length were received); L <= 255 keeps every offset inside the buffer.
  uint32_t offset = 2;
  for (uint32_t p = 0; p < kMdmfMaxParameters && offset < length + 2; ++p) {
    const uint32_t n = bytes[offset + 1];
    Output* target = o.For(bytes[offset]);
    if (n <= kMdmfMaxData && target != nullptr) {
      target->Append(&bytes[offset + 2], Received(offset + 2, n, count));
    }
    offset += n + 2;
  }
}

// The standards' rules, on a complete message with a good checksum: every
// field lies inside the body, and one that does not fit adds nothing.
void DecodeStandard(const uint8_t (&bytes)[kCidBufferBytes], uint32_t length, Outputs& o) {
  const uint32_t end = length + 2;  // the checksum's offset
  if (bytes[0] == kCidSingleMessage) {
    o.date.AppendWhole(&bytes[2], std::min(kSdmfDateBytes, length));
    if (length > kSdmfDateBytes) o.number.AppendWhole(&bytes[10], length - kSdmfDateBytes);
    return;
  }
  for (uint32_t offset = 2; offset + 2 <= end;) {
    const uint32_t n = bytes[offset + 1];
    if (offset + 2 + n > end) break;  // runs into the checksum
    if (Output* target = o.For(bytes[offset])) target->AppendWhole(&bytes[offset + 2], n);
    offset += n + 2;
  }
}

}  // namespace

FskCidStatus DecodeFskCid(const uint8_t (&bytes)[kCidBufferBytes], uint32_t count, CidText* out,
                          CidRules rules) {
  if (count > kCidBufferBytes) count = kCidBufferBytes;
  const uint8_t type = bytes[0];
  if (count > 2 && type != kCidSingleMessage && type != kCidMultipleMessage) {
    return FskCidStatus::kBadType;
  }
  const uint32_t length = bytes[1];
  if (count < length + 3) return FskCidStatus::kIncomplete;
  if (rules == CidRules::kStandard && !ChecksumOk(bytes, length)) {
    return FskCidStatus::kBadChecksum;
  }

  Outputs o{
      {out->date, 0, kCidDateMax}, {out->number, 0, kCidNumberMax}, {out->name, 0, kCidNameMax}};
  out->date[0] = out->number[0] = out->name[0] = '\0';
  if (rules == CidRules::kStandard) {
    DecodeStandard(bytes, length, o);
  } else {
    DecodeClassic(bytes, count, length, o);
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
