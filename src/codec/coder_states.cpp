// Placeholder until the codec lands.
#include "codec/coder_states.h"

namespace quelltap::codec {

void ResetBlockDecoder() {}
void ResetPlayDecoder() {}

}  // namespace quelltap::codec
