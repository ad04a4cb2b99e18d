// The built-in speech the demo plays into answered calls: WAV files made
// with espeak-ng and sox by scripts/make-speech.sh.
#ifndef QUELLTAP_SIM_SPEECH_H_
#define QUELLTAP_SIM_SPEECH_H_

#include <string>
#include <vector>

#include "sim/wav_io.h"

namespace quelltap::simworld {

// A speech file that is missing and could not be made.
class SpeechMissing : public WavError {
 public:
  using WavError::WavError;
};

// $QUELLTAP_SPEECH_DIR, else the build tree's "speech" directory.
std::string SpeechDir();
// The speech files, in the order calls use them.
std::vector<std::string> SpeechFiles();
// Makes missing speech files with the script; throws WavError naming the
// first file still missing (and how to make it) when that fails.
void EnsureSpeech();

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_SPEECH_H_
