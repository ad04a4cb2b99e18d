#include "sim/speech.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "quelltap/sim.h"
#include "sim/wav_io.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;

constexpr int kSpeechFiles = 3;
constexpr const char* kScript = "make-speech.sh";
constexpr const char* kEnv = "QUELLTAP_SPEECH_DIR";
constexpr const char* kWritableHint = "; set QUELLTAP_SPEECH_DIR to a folder that can be written";

// Where the speech is looked for, and whose folder that is.
struct Place {
  enum Kind { kUser, kData, kCache, kNowhere } kind;
  std::string dir;
};

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (int i = 1; i <= kSpeechFiles; ++i) {
    files.push_back(dir + "/speech-" + std::to_string(i) + ".wav");
  }
  return files;
}

const std::string* FirstMissing(const std::vector<std::string>& files) {
  std::error_code ec;
  for (const std::string& f : files) {
    if (!fs::is_regular_file(f, ec)) return &f;
  }
  return nullptr;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The per-user cache's speech folder (XDG base directories); empty when
// there is no home to put it in.
std::string CacheSpeechDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quelltap/speech";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.cache/quelltap/speech";
  return {};
}

const char* UserDir() {
  const char* env = std::getenv(kEnv);
  return env != nullptr && env[0] != '\0' ? env : nullptr;
}

// The installed speech when it is whole; else the cache, where what is
// missing can be made without touching files of the installation.
Place Locate() {
  if (const char* env = UserDir()) return {Place::kUser, env};
  const std::string data = DataDir();
  if (!data.empty() && FirstMissing(FilesIn(data + "/speech")) == nullptr) {
    return {Place::kData, data + "/speech"};
  }
  const std::string cache = CacheSpeechDir();
  if (!cache.empty()) return {Place::kCache, cache};
  return {Place::kNowhere, data.empty() ? std::string("share/quelltap/speech") : data + "/speech"};
}

// Makes DIR and the folders above it that are missing, private to the user
// as cache folders are. Empty, or the reason it failed.
std::string MakeFolders(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string path = dir.substr(0, end);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
    if (end == std::string::npos) break;
  }
  std::error_code ec;
  return fs::is_directory(dir, ec) ? std::string() : std::strerror(ENOTDIR);
}

// Runs the script; its last line of output, which says why when it failed.
std::string RunScript(const std::string& script, const std::string& dir) {
  const std::string command = Quoted(script) + " " + Quoted(dir) + " 2>&1";
  // The script runs in real time; simulated time need not wait for it.
  QSim_ExternalBegin();
  std::string last;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) last = text;
    }
    ::pclose(pipe);
  }
  QSim_ExternalEnd();
  return last;
}

uint32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
         (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// Refuses a file whose data chunk holds less than its header says (a copy
// cut short plays as a shorter, different call). What else is wrong with a
// file ReadLineWav names.
void CheckWhole(const std::string& file, const std::string& remedy) {
  std::error_code ec;
  const uintmax_t total = fs::file_size(file, ec);
  if (ec) return;
  std::ifstream in(file, std::ios::binary);
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return;
  for (size_t pos = 12; pos + 8 <= head.size();) {
    const uint32_t size = Le32(head.data() + pos + 4);
    const uintmax_t available = total - (pos + 8);
    if (head.compare(pos, 4, "data") == 0) {
      if (size > available) {
        throw WavError("\"" + file + "\": " + std::to_string(available) +
                       " bytes of sound where its header says " + std::to_string(size) +
                       "; need the whole file (" + remedy + ")");
      }
      return;
    }
    if (size > available) return;
    pos += 8 + size + (size & 1);
  }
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

std::string SpeechDir() { return Locate().dir; }

std::vector<std::string> SpeechFiles() { return FilesIn(SpeechDir()); }

void EnsureSpeech() {
  if (const char* env = UserDir()) {
    // A folder named by mistake is not made: it would hold files nobody
    // looks for, anywhere on the system.
    std::error_code ec;
    const fs::file_status status = fs::status(env, ec);
    if (!fs::exists(status)) {
      throw WavError(std::string(kEnv) + " names \"" + env + "\", which does not exist; give an existing folder");
    }
    if (!fs::is_directory(status)) {
      throw WavError(std::string(kEnv) + " names \"" + env + "\", which is not a folder; give an existing folder");
    }
  }
  const Place place = Locate();
  const std::vector<std::string> files = FilesIn(place.dir);
  if (const std::string* missing = FirstMissing(files)) {
    const std::string data = DataDir();
    // The installed file is the one found missing when the cache stands in.
    const std::vector<std::string> installed = FilesIn(data + "/speech");
    const std::string* lacking = data.empty() ? nullptr : FirstMissing(installed);
    const std::string named = place.kind != Place::kUser && lacking != nullptr ? *lacking : *missing;
    const std::string said = "speech file \"" + named + "\" is missing";
    if (place.kind == Place::kNowhere) {
      throw SpeechMissing(said + ", and there is no folder of the user to make it in (neither "
                                 "XDG_CACHE_HOME nor HOME is set)" + kWritableHint);
    }
    if (place.kind == Place::kCache) {
      const std::string reason = MakeFolders(place.dir);
      if (!reason.empty()) {
        throw SpeechMissing(said + ", and the folder to make it in, \"" + place.dir +
                            "\", cannot be made: " + reason + kWritableHint);
      }
    }
    if (::access(place.dir.c_str(), W_OK | X_OK) != 0) {
      throw SpeechMissing(said + ", and \"" + place.dir + "\" cannot be written to make it: " +
                          std::strerror(errno) + kWritableHint);
    }
    const std::string script = data.empty() ? std::string(kScript) : data + "/" + kScript;
    std::error_code ec;
    std::string said_by_script;
    if (fs::is_regular_file(script, ec)) said_by_script = RunScript(script, place.dir);
    if (const std::string* still = FirstMissing(files)) {
      throw SpeechMissing("speech file \"" + *still + "\" is missing; make it with " + script + " " +
                          place.dir + " (needs espeak-ng and sox)" +
                          (said_by_script.empty() ? "" : ": " + said_by_script));
    }
  }
  const std::string remedy = place.kind == Place::kData
                                 ? "reinstall it, or set QUELLTAP_SPEECH_DIR to a folder to make the speech in"
                                 : "remove it, and it is made again";
  for (const std::string& f : files) CheckWhole(f, remedy);
}

}  // namespace quelltap::simworld
