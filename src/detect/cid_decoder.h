// Caller-ID decoding: an on-hook FSK message (single data message 0x04 or
// multiple data message 0x80) from the line's caller-ID bytes, or a caller
// number sent as DTMF from its digit codes. Pure functions over snapshots;
// the exports in detect_exports.cpp take the snapshots and re-arm reception.
#ifndef QUELLTAP_DETECT_CID_DECODER_H_
#define QUELLTAP_DETECT_CID_DECODER_H_

#include <cstddef>
#include <cstdint>

namespace quelltap::detect {

inline constexpr size_t kCidBufferBytes = 512;  // cid_bytes of a line
inline constexpr size_t kCidDateMax = 93;       // characters, without the NUL
inline constexpr size_t kCidNameMax = 93;
inline constexpr size_t kCidNumberMax = 512;
inline constexpr uint8_t kCidSingleMessage = 0x04;
inline constexpr uint8_t kCidMultipleMessage = 0x80;
// blocks_since_digit above this: the DTMF number is complete.
inline constexpr uint32_t kCidDtmfQuietBlocks = 25;

struct CidText {
  char date[kCidDateMax + 1] = {};
  char number[kCidNumberMax + 1] = {};
  char name[kCidNameMax + 1] = {};
};

enum class FskCidStatus {
  kIncomplete,   // fewer bytes than the message length says
  kBadType,      // three or more bytes and byte 0 is no message type
  kBadChecksum,  // standard rules only: the message does not sum to 0
  kDecoded,
};

enum class CidRules {
  // The library's own: checksum not examined, at most three parameters of
  // fewer than 32 bytes each.
  kClassic,
  // The on-hook standards' (cid_standard_mode): checksum verified, every
  // parameter inside the body, each kept only if its output has room.
  kStandard,
};

// `bytes` is the whole 512-byte buffer, `count` the bytes received (any
// value; at most 512 count). Only bytes below `count` reach the output: a
// field that runs past them keeps only what was received. Data is appended
// as NUL-terminated text: a NUL byte ends that parameter's data only.
FskCidStatus DecodeFskCid(const uint8_t (&bytes)[kCidBufferBytes], uint32_t count, CidText* out,
                          CidRules rules = CidRules::kClassic);

// A caller number from `count` digit codes (at most 512 count); codes 10..15
// are markers. Writes only `number` (NUL-terminated).
void DecodeDtmfNumber(const uint8_t* codes, uint32_t count, char (&number)[kCidNumberMax + 1]);

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_CID_DECODER_H_
