// The own GSM 06.10 coder against libgsm on arbitrary input.
// Input: one control byte, then data. Control bits 0-1 pick the kernel set
// (plain, SSE2, AVX2; the best available when the CPU lacks it); bit 2
// picks decoding: the data are 33-byte frames into both decoders. Otherwise
// the data are little-endian 16-bit samples, 160 a frame (the last padded
// with zeros), into both encoders from the same state, and the frames then
// into both decoders. Any difference aborts.
#include <gsm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/gsm_full_rate.h"
#include "codec/gsm_kernels.h"

using namespace quelltap::codec;

namespace {

void Check(bool same) {
  if (!same) std::abort();
}

void DecodeBoth(gsm ref, fr::State& own, const uint8_t* bytes) {
  uint8_t frame[33];
  std::memcpy(frame, bytes, 33);
  int16_t mine[160];
  fr::Decode(own, frame, mine);
  frame[0] = static_cast<uint8_t>(0xD0 | (frame[0] & 0x0F));  // libgsm insists on the signature
  int16_t theirs[160];
  Check(gsm_decode(ref, frame, theirs) == 0);
  Check(std::memcmp(mine, theirs, sizeof mine) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const fr::KernelSet sets[] = {fr::KernelSet::kPlain, fr::KernelSet::kSse2, fr::KernelSet::kAvx2,
                                fr::KernelSet::kPlain};
  if (!fr::SelectKernels(sets[control & 3])) fr::SelectKernels(fr::BestKernelSet());
  ++data;
  --size;

  gsm ref_dec = gsm_create();
  fr::State own_dec;
  fr::Reset(own_dec);
  if ((control & 4) != 0) {
    for (size_t pos = 0; pos + 33 <= size; pos += 33) DecodeBoth(ref_dec, own_dec, data + pos);
  } else {
    gsm ref_enc = gsm_create();
    fr::State own_enc;
    fr::Reset(own_enc);
    const size_t samples = size / 2;
    for (size_t first = 0; first < samples; first += 160) {
      int16_t s[160] = {};
      for (size_t i = 0; i < 160 && first + i < samples; ++i) {
        const size_t at = 2 * (first + i);
        s[i] = static_cast<int16_t>(data[at] | data[at + 1] << 8);
      }
      uint8_t theirs[33];
      gsm_encode(ref_enc, s, theirs);
      uint8_t mine[33];
      fr::Encode(own_enc, s, mine);
      Check(std::memcmp(mine, theirs, 33) == 0);
      DecodeBoth(ref_dec, own_dec, mine);
    }
    gsm_destroy(ref_enc);
  }
  gsm_destroy(ref_dec);
  return 0;
}
