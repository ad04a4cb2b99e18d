// Speech and peer tools for the codec and conversion tests: espeak-ng speaks a
// sentence, sox turns it into 8 kHz 16-bit mono samples (made once per build
// directory), and the peers (toast, untoast, sox, ffmpeg, libsndfile) are run
// through the shell.
#ifndef QUELLTAP_TESTS_DATA_SPEECH_H_
#define QUELLTAP_TESTS_DATA_SPEECH_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "data/signal.h"

namespace quelltap::testing {

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string DataDir() {
  const std::string dir = std::string(QUELLTAP_BUILD_DIR) + "/test-data";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// About five seconds of speech, a whole number of 160-sample frames (the
// tail of the last frame is zero, as toast pads it).
inline std::vector<int16_t> SpeechSamples() {
  const std::string raw = DataDir() + "/speech.raw";
  std::error_code ec;
  if (std::filesystem::file_size(raw, ec) == 0 || ec) {
    const std::string tmp = raw + "." + std::to_string(std::random_device{}());
    const std::string wav = tmp + ".wav";
    Shell("espeak-ng -s 150 -w '" + wav +
          "' 'The quick brown fox jumps over the lazy dog. Line one is recording the call "
          "from five five five, one two three four.' >/dev/null 2>&1 && sox -R '" +
          wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + tmp + "' && mv '" + tmp +
          "' '" + raw + "'; rm -f '" + wav + "'");
  }
  std::vector<int16_t> samples = ToSamples(Slurp(raw));
  samples.resize((samples.size() + 159) / 160 * 160, 0);
  return samples;
}

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_DATA_SPEECH_H_
