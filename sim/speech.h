// The built-in speech the demo plays into answered calls: WAV files made
// with espeak-ng and sox by make-speech.sh, found in the data folder.
#ifndef QUELLTAP_SIM_SPEECH_H_
#define QUELLTAP_SIM_SPEECH_H_

#include <string>
#include <vector>

#include "sim/wav_io.h"

namespace quelltap::simworld {

// A speech file that is missing and could not be made (the reason said).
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
// Where the speech is: $QUELLTAP_SPEECH_DIR when set; else DataDir()/speech
// when it holds every speech file; else the per-user cache,
// $XDG_CACHE_HOME/quelltap/speech or ~/.cache/quelltap/speech.
std::string SpeechDir();
// The speech files, in the order calls use them.
std::vector<std::string> SpeechFiles();
// Makes the speech files missing from SpeechDir() with
// DataDir()/make-speech.sh (never in the data folder, which belongs to the
// installation) and checks that each is whole. Throws SpeechMissing when a
// file cannot be made, naming it and why; WavError when
// $QUELLTAP_SPEECH_DIR is no folder or a file holds less sound than its
// header says.
void EnsureSpeech();

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_SPEECH_H_
