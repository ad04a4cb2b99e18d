// quelltap detect FILE.wav: what a line's detectors make of a recording.
// The file is played into lines of a simulated box: by default into an idle
// (on-hook) line, whose caller IDs are printed, and into a line in a call
// (off-hook), whose keys are printed; --hook chooses one of them. Each JSON
// line names the line's hook state and the time in seconds from the start
// of the file. Keys A to D are consumed by the key query unseen, except with
// --dtmf-standard.
#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "sim/wav_io.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr uint32_t kNoDigit = 255;
constexpr uint32_t kPollMs = 20;
// Line state settles before the file starts: 32 analysis windows make an
// off-hook line's history all zero, so its gains and thresholds are final.
constexpr uint32_t kSettleOffHookMs = 2500;
constexpr uint32_t kSettleOnHookMs = 500;
// After the file: a caller number sent as keys is decoded only once no key
// has come for 26 windows.
constexpr uint64_t kAfterMs = 2500;

void QT_CALL ToStderr(const char* text, uint32_t length, void*) {
  std::fwrite(text, 1, length, stderr);
}

void QT_CALL Discard(const char*, uint32_t, void*) {}

// A caller-ID field as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string Field(const char* text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Time(uint64_t ms) {
  const double t = std::round(static_cast<double>(ms) / 10.0) / 100.0;
  return Json(t).dump();
}

char DigitChar(uint32_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code <= 13) return static_cast<char>('A' + (code - 10));  // --dtmf-standard only
  return code == 14 ? '*' : code == 15 ? '#' : '?';
}

// One line of the box and what is read from it.
struct Listener {
  uint32_t line;
  bool on_hook;
  bool keys;
  bool caller_ids;
};

// Kv_InitialCard reading "CARD_SET.DAT" with `config` from a directory of
// its own, made the current one for the call (an empty `config`: the
// current directory's file, if any, as always). False when that directory
// cannot be made; `result` is then not set.
bool StartLibrary(const std::string& config, int32_t* result, std::string* error) {
  if (config.empty()) {
    *result = Kv_InitialCard(0, 0, 0);
    return true;
  }
  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  fs::path dir;
  for (int attempt = 0; attempt < 100; ++attempt) {
    dir = fs::temp_directory_path(ec) /
          ("quelltap-detect-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    if (!ec && fs::create_directory(dir, ec)) break;
    dir.clear();
  }
  if (dir.empty() || home.empty()) {
    *error = "cannot make a directory for the configuration";
    return false;
  }
  {
    std::ofstream out(dir / "CARD_SET.DAT", std::ios::binary);
    out << config;
  }
  fs::current_path(dir, ec);
  if (ec) {
    fs::remove_all(dir, ec);
    *error = "cannot enter a directory for the configuration";
    return false;
  }
  *result = Kv_InitialCard(0, 0, 0);
  fs::current_path(home, ec);
  fs::remove_all(dir, ec);
  return true;
}

int RunDetect(int argc, char** argv) {
  CLI::App app = MakeApp(
      "Runs DTMF and caller-ID detection over an 8 kHz mono WAV file (16-bit PCM or "
      "A-law) and prints what it finds as JSON lines. By default the file plays into "
      "two lines at once: an idle (on-hook) line, which reports caller IDs (sent as FSK "
      "or as keys), and a line in a call (off-hook), which reports keys; each line of "
      "output names the line by its \"hook\" state. Keys A to D are not reported by the "
      "documented detector (the default): the library's key query hands them out as no "
      "key, though they still end a caller number sent as keys; --dtmf-standard reports "
      "them.");
  std::string file;
  std::string hook;
  bool cid_standard = false;
  bool dtmf_standard = false;
  app.add_option("file", file, "8 kHz mono 16-bit PCM or A-law WAV file")->required();
  app.add_option("--hook", hook,
                 "one line only: off (a call: keys) or on (an idle line between rings: caller "
                 "ID and keys)")
      ->check(CLI::IsMember({"on", "off"}));
  app.add_flag("--cid-standard", cid_standard,
               "decode caller ID by the on-hook standards' rules (cid_standard_mode=1: "
               "checksum verified, every parameter, names up to 93 characters); the library "
               "then reads this configuration instead of a CARD_SET.DAT in the current "
               "directory");
  app.add_flag("--dtmf-standard", dtmf_standard,
               "detect keys by the standards DTMF receiver (dtmf_standard_mode=1: published "
               "frequency, twist, level and timing limits, keys A to D reported); the library "
               "then reads this configuration instead of a CARD_SET.DAT in the current "
               "directory");
  AddCommonOptions(app);
  if (const int code = ParseCommandLine(app, argc, argv); code >= 0) return code;
  const bool verbose = Common().verbose;

  std::vector<int16_t> samples;
  std::error_code ec;
  // A directory, or a FIFO that would block the read.
  if (const fs::file_status st = fs::status(file, ec); fs::exists(st) && !fs::is_regular_file(st)) {
    Complain(file, std::string(fs::is_directory(st) ? "a directory" : "not a regular file") +
                       ", not a WAV file");
    return kExitUsage;
  }
  try {
    samples = simworld::ReadLineWav(file);
  } catch (const simworld::WavError& e) {
    // The reader names the file in quotes: once is enough.
    std::string why = e.what();
    const std::string quoted = "\"" + file + "\": ";
    if (why.rfind(quoted, 0) == 0) {
      why.erase(0, quoted.size());
    } else if (why.rfind("cannot read " + quoted, 0) == 0) {
      why = "cannot be read: " + why.substr(12 + quoted.size());
    }
    Complain(file, why);
    return kExitUsage;
  } catch (const std::exception& e) {
    Complain(file, std::string("cannot be read (") + e.what() + ")");
    return kExitUsage;
  }

  std::vector<Listener> listeners;
  if (hook.empty() || hook == "on") listeners.push_back({0, true, hook == "on", true});
  if (hook.empty() || hook == "off") {
    listeners.push_back({static_cast<uint32_t>(listeners.size()), false, true, false});
  }

  // Standard output carries only the JSON lines.
  QSim_SetLogSink(verbose ? &ToStderr : &Discard, nullptr);
  QSim_SetSpeed(0);
  const uint32_t device = QSim_AddUsbBox(static_cast<uint32_t>(listeners.size()), 9);
  bool off_hook = false;
  for (const Listener& l : listeners) {
    QSim_SetLineVoltage(device, l.line, l.on_hook ? QSIM_ON_HOOK_VOLTS : QSIM_OFF_HOOK_VOLTS, 0);
    off_hook = off_hook || !l.on_hook;
  }
  int32_t started = 0;
  std::string why;
  std::string config;
  if (cid_standard) config += "cid_standard_mode=1\n";
  if (dtmf_standard) config += "dtmf_standard_mode=1\n";
  if (!config.empty()) config = "use_cfg=1\n" + config;
  if (!StartLibrary(config, &started, &why)) {
    Complain("", why);
    QSim_SetLogSink(nullptr, nullptr);
    return kExitFailed;
  }
  if (started != 1) {
    char error[1024] = {};
    Kv_GetCardError(error);
    Complain("", std::string("the simulated box did not start: ") + error);
    QSim_SetLogSink(nullptr, nullptr);
    return kExitFailed;
  }
  const uint32_t handle = KV_GetDevHandle(0);
  QSim_SleepMs(off_hook ? kSettleOffHookMs : kSettleOnHookMs);
  for (const Listener& l : listeners) {
    Kv_ReadyReceiveDtmf(handle, l.line);
    Kv_ReadyReceiveCid(handle, l.line);
  }

  const uint64_t start = QSim_NowMs();
  for (const Listener& l : listeners) {
    QSim_QueueLineAudio(device, l.line, samples.data(), static_cast<uint32_t>(samples.size()));
  }
  const uint64_t end = start + samples.size() / 8 + kAfterMs;
  while (QSim_NowMs() < end) {
    QSim_SleepMs(kPollMs);
    const std::string t = Time(QSim_NowMs() - start);
    for (const Listener& l : listeners) {
      const char* state = l.on_hook ? "on" : "off";
      for (uint32_t d = l.keys ? Kv_GetDtmfStr(handle, l.line) : kNoDigit; d != kNoDigit;
           d = Kv_GetDtmfStr(handle, l.line)) {
        std::printf("{\"t\": %s, \"hook\": \"%s\", \"digit\": \"%c\"}\n", t.c_str(), state,
                    DigitChar(d));
      }
      // Caller ID is read only on the idle line, as an application reads
      // it between rings: the decoder takes any run of keys for a caller
      // number.
      char date[96] = {}, number[520] = {}, name[96] = {};
      if (l.caller_ids && Kv_GetCidStr(handle, l.line, date, number, name) == 1) {
        std::printf(
            "{\"t\": %s, \"hook\": \"%s\", \"cid\": {\"date\": %s, \"number\": %s, \"name\": "
            "%s}}\n",
            t.c_str(), state, Field(date).c_str(), Field(number).c_str(), Field(name).c_str());
      }
    }
    std::fflush(stdout);
  }
  Kv_ReleaseCard();
  QSim_SetLogSink(nullptr, nullptr);
  return kExitOk;
}

const Registrar reg{
    {"detect", "print the keys and caller IDs one line detects in a WAV file", RunDetect}};

}  // namespace
}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
