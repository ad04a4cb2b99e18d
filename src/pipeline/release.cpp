#include "pipeline/release.h"

#include "pipeline/recording.h"

namespace quelltap::pipeline {

void ReleaseLineOutputs(CardRecord& card) {
  for (LineRecord& line : card.line) {
    StopRecording(line);
    StopNetListen(line);
  }
}

}  // namespace quelltap::pipeline
