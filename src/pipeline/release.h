// What a card's lines still hold for the application when the card goes
// away (unplug, release): open record files and network listens.
#ifndef QUELLTAP_PIPELINE_RELEASE_H_
#define QUELLTAP_PIPELINE_RELEASE_H_

#include "api/card.h"

namespace quelltap::pipeline {

// Closes every open record file of the card's 16 lines and stops their
// network listens. Called after the card's acquisition thread has stopped
// and before its slot is freed: once the slot is free, Kv_StopRecordFile no
// longer finds the line, and the file would stay open for good.
void ReleaseLineOutputs(CardRecord& card);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_RELEASE_H_
