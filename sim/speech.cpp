#include "sim/speech.h"

#include <cstdlib>
#include <filesystem>

#include "quelltap/sim.h"
#include "sim/wav_io.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;

constexpr int kSpeechFiles = 3;
constexpr const char* kScript = "make-speech.sh";

bool AllPresent(const std::vector<std::string>& files) {
  std::error_code ec;
  for (const std::string& f : files) {
    if (!fs::is_regular_file(f, ec)) return false;
  }
  return true;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string DataDir() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const char* up : {"..", "../.."}) {
    const fs::path dir = (program.parent_path() / up / "share" / "quelltap").lexically_normal();
    if (fs::is_directory(dir, ec)) return dir.string();
  }
  return {};
}

std::string SpeechDir() {
  const char* env = std::getenv("QUELLTAP_SPEECH_DIR");
  if (env != nullptr && *env != '\0') return env;
  const std::string data = DataDir();
  return (data.empty() ? std::string("share/quelltap") : data) + "/speech";
}

std::vector<std::string> SpeechFiles() {
  std::vector<std::string> files;
  const std::string dir = SpeechDir();
  for (int i = 1; i <= kSpeechFiles; ++i) {
    files.push_back(dir + "/speech-" + std::to_string(i) + ".wav");
  }
  return files;
}

void EnsureSpeech() {
  const std::vector<std::string> files = SpeechFiles();
  if (AllPresent(files)) return;
  const std::string data = DataDir();
  const std::string script = data.empty() ? std::string(kScript) : data + "/" + kScript;
  std::error_code ec;
  if (fs::is_regular_file(script, ec)) {
    const std::string command = Quoted(script) + " " + Quoted(SpeechDir()) + " >/dev/null 2>&1";
    // The script runs in real time; simulated time need not wait for it.
    QSim_ExternalBegin();
    const int status = std::system(command.c_str());
    QSim_ExternalEnd();
    (void)status;
  }
  for (const std::string& f : files) {
    if (!fs::is_regular_file(f, ec)) {
      throw SpeechMissing("speech file \"" + f + "\" is missing; make it with " + script + " " +
                          SpeechDir() + " (needs espeak-ng and sox)");
    }
  }
}

}  // namespace quelltap::simworld
