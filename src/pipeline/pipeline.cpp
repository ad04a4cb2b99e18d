// Placeholder until the line pipeline lands.
#include "pipeline/pipeline.h"

namespace quelltap::pipeline {

void RunPass(CardRecord&) {}

}  // namespace quelltap::pipeline
