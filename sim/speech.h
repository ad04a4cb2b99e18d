// The built-in speech the demo plays into answered calls: WAV files made
// with espeak-ng and sox by make-speech.sh, found in the data folder.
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

// The data folder, found from the running program's own place so that an
// installed or moved tree needs no path of the machine that built it:
// PROGRAM_DIR/../share/quelltap (an installed tree), else
// PROGRAM_DIR/../../share/quelltap (the build tree, whose programs lie one
// or two folders below it). Empty when neither exists.
std::string DataDir();
// $QUELLTAP_SPEECH_DIR, else DataDir()/speech.
std::string SpeechDir();
// The speech files, in the order calls use them.
std::vector<std::string> SpeechFiles();
// Makes missing speech files with DataDir()/make-speech.sh; throws
// SpeechMissing naming the first file still missing (and how to make it)
// when that fails.
void EnsureSpeech();

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_SPEECH_H_
