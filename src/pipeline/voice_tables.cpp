#include "pipeline/voice.h"

namespace quelltap::pipeline {

uint8_t g_bits16[65536];
uint8_t g_bits8[256];
uint8_t g_bits4[16];
uint32_t g_silence_masks[32];

void BuildBitCountTables() {
  g_bits16[0] = 0;
  for (uint32_t v = 1; v < 65536; ++v)
    g_bits16[v] = static_cast<uint8_t>(g_bits16[v >> 1] + (v & 1));
  for (uint32_t v = 0; v < 256; ++v) g_bits8[v] = g_bits16[v];
  for (uint32_t v = 0; v < 16; ++v) g_bits4[v] = g_bits16[v];
}

void BuildMaskTable() {
  for (uint32_t k = 0; k < 32; ++k) {
    g_silence_masks[k] = k == 31 ? 0xFFFFFFFFu : (2u << k) - 1u;
  }
}

}  // namespace quelltap::pipeline
