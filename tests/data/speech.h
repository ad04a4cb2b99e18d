// Speech and peer tools for the codec and conversion tests: espeak-ng speaks a
// sentence, sox turns it into 8 kHz 16-bit mono samples (made once per build
// directory), and the peers (toast, untoast, sox, ffmpeg, libsndfile) are run
// through the shell.
#ifndef QUELLTAP_TESTS_DATA_SPEECH_H_
#define QUELLTAP_TESTS_DATA_SPEECH_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quelltap::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Spit(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<int16_t> ToSamples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string DataDir() {
  const std::string dir = std::string(QUELLTAP_BUILD_DIR) + "/test-data";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// About five seconds of speech, a whole number of 160-sample frames (the
// tail of the last frame is zero, as toast pads it).
inline std::vector<int16_t> SpeechSamples() {
  const std::string raw = DataDir() + "/speech.raw";
  struct stat st {};
  if (::stat(raw.c_str(), &st) != 0 || st.st_size == 0) {
    const std::string tmp = raw + "." + std::to_string(::getpid());
    const std::string wav = tmp + ".wav";
    Shell("espeak-ng -s 150 -w '" + wav +
          "' 'The quick brown fox jumps over the lazy dog. Line one is recording the call "
          "from five five five, one two three four.' >/dev/null 2>&1 && sox '" + wav +
          "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + tmp + "' && mv '" + tmp + "' '" +
          raw + "'; rm -f '" + wav + "'");
  }
  std::vector<int16_t> samples = ToSamples(Slurp(raw));
  samples.resize((samples.size() + 159) / 160 * 160, 0);
  return samples;
}

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_DATA_SPEECH_H_
