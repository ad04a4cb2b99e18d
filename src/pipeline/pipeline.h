// The per-block line pass: detection, voice level, recording, monitor feed.
#ifndef QUELLTAP_PIPELINE_PIPELINE_H_
#define QUELLTAP_PIPELINE_PIPELINE_H_

#include "api/card.h"

namespace quelltap::pipeline {

// One pass over the card's lines; acquisition thread, once per block, after
// the block is in the input slots. Allocates nothing.
void RunPass(CardRecord& card);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_PIPELINE_H_
