#include "sim/speech.h"

#include <cstdlib>
#include <filesystem>

#include "quelltap/sim.h"
#include "sim/wav_io.h"

#ifndef QUELLTAP_SIM_SPEECH_DIR
#define QUELLTAP_SIM_SPEECH_DIR "speech"
#endif
#ifndef QUELLTAP_SIM_MAKE_SPEECH
#define QUELLTAP_SIM_MAKE_SPEECH "scripts/make-speech.sh"
#endif

namespace quelltap::simworld {
namespace {

constexpr int kSpeechFiles = 3;

bool AllPresent(const std::vector<std::string>& files) {
  std::error_code ec;
  for (const std::string& f : files) {
    if (!std::filesystem::is_regular_file(f, ec)) return false;
  }
  return true;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string SpeechDir() {
  const char* env = std::getenv("QUELLTAP_SPEECH_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(QUELLTAP_SIM_SPEECH_DIR);
}

std::vector<std::string> SpeechFiles() {
  std::vector<std::string> files;
  for (int i = 1; i <= kSpeechFiles; ++i) {
    files.push_back(SpeechDir() + "/speech-" + std::to_string(i) + ".wav");
  }
  return files;
}

void EnsureSpeech() {
  const std::vector<std::string> files = SpeechFiles();
  if (AllPresent(files)) return;
  const std::string command = Quoted(QUELLTAP_SIM_MAKE_SPEECH) + " " + Quoted(SpeechDir()) +
                              " >/dev/null 2>&1";
  // The script runs in real time; simulated time need not wait for it.
  QSim_ExternalBegin();
  const int status = std::system(command.c_str());
  QSim_ExternalEnd();
  (void)status;
  std::error_code ec;
  for (const std::string& f : files) {
    if (!std::filesystem::is_regular_file(f, ec)) {
      throw SpeechMissing("speech file \"" + f + "\" is missing; make it with " +
                     std::string(QUELLTAP_SIM_MAKE_SPEECH) + " " + SpeechDir() +
                     " (needs espeak-ng and sox)");
    }
  }
}

}  // namespace quelltap::simworld
