#include "pipeline/voice.h"

namespace quelltap::pipeline {

uint32_t g_silence_masks[32];

void BuildMaskTable() {
  for (uint32_t k = 0; k < 32; ++k) {
    g_silence_masks[k] = k == 31 ? 0xFFFFFFFFu : (2u << k) - 1u;
  }
}

}  // namespace quelltap::pipeline
