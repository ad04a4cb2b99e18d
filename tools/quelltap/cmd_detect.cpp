// quelltap detect FILE.wav: what one line's detectors make of a recording.
// The file is played into the line of a simulated one-line box; the digits
// (and, on an idle line, the caller IDs) the library reports are printed as
// JSON lines, with the time in seconds from the start of the file.
#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "sim/wav_io.h"

namespace quelltap::tool {
namespace {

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

std::string Time(uint64_t ms) {
  const double t = std::round(static_cast<double>(ms) / 10.0) / 100.0;
  return Json(t).dump();
}

char DigitChar(uint32_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  return code == 14 ? '*' : code == 15 ? '#' : '?';
}

int RunDetect(int argc, char** argv) {
  CLI::App app{"Runs one line's DTMF and caller-ID detection over an 8 kHz mono WAV file "
               "(16-bit PCM or A-law) and prints what it finds as JSON lines.",
               "quelltap detect"};
  std::string file;
  std::string hook = "off";
  bool verbose = false;
  app.add_option("file", file, "8 kHz mono 16-bit PCM or A-law WAV file")->required();
  app.add_option("--hook", hook,
                 "line state while the file plays: off (a call: keys) or on (an idle line "
                 "between rings: caller ID and keys)")
      ->check(CLI::IsMember({"on", "off"}))
      ->capture_default_str();
  app.add_flag("--verbose", verbose, "library diagnostics on standard error");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  std::vector<int16_t> samples;
  try {
    samples = simworld::ReadLineWav(file);
  } catch (const simworld::WavError& e) {
    std::fprintf(stderr, "quelltap detect: %s\n", e.what());
    return kExitUsage;
  }

  // Standard output carries only the JSON lines.
  QSim_SetLogSink(verbose ? &ToStderr : &Discard, nullptr);
  QSim_SetSpeed(0);
  const bool on_hook = hook == "on";
  const uint32_t device = QSim_AddUsbBox(1, 9);
  QSim_SetLineVoltage(device, 0, on_hook ? QSIM_ON_HOOK_VOLTS : QSIM_OFF_HOOK_VOLTS, 0);
  if (Kv_InitialCard(0, 0, 0) != 1) {
    char error[1024] = {};
    Kv_GetCardError(error);
    std::fprintf(stderr, "quelltap detect: the simulated box did not start: %s\n", error);
    QSim_SetLogSink(nullptr, nullptr);
    return kExitFailed;
  }
  const uint32_t handle = KV_GetDevHandle(0);
  QSim_SleepMs(on_hook ? kSettleOnHookMs : kSettleOffHookMs);
  Kv_ReadyReceiveDtmf(handle, 0);
  Kv_ReadyReceiveCid(handle, 0);

  const uint64_t start = QSim_NowMs();
  QSim_QueueLineAudio(device, 0, samples.data(), static_cast<uint32_t>(samples.size()));
  const uint64_t end = start + samples.size() / 8 + kAfterMs;
  while (QSim_NowMs() < end) {
    QSim_SleepMs(kPollMs);
    const uint64_t t = QSim_NowMs() - start;
    for (uint32_t d = Kv_GetDtmfStr(handle, 0); d != kNoDigit; d = Kv_GetDtmfStr(handle, 0)) {
      std::printf("{\"t\": %s, \"digit\": \"%c\"}\n", Time(t).c_str(), DigitChar(d));
    }
    // Caller ID is read only on an idle line, as an application reads it
    // between rings: the decoder takes any run of keys for a caller number.
    char date[96] = {}, number[520] = {}, name[96] = {};
    if (on_hook && Kv_GetCidStr(handle, 0, date, number, name) == 1) {
      std::printf("{\"t\": %s, \"cid\": {\"date\": %s, \"number\": %s, \"name\": %s}}\n",
                  Time(t).c_str(), Json(date).dump().c_str(), Json(number).dump().c_str(),
                  Json(name).dump().c_str());
    }
    std::fflush(stdout);
  }
  Kv_ReleaseCard();
  QSim_SetLogSink(nullptr, nullptr);
  return kExitOk;
}

const Registrar reg{{"detect", "print the keys and caller IDs one line detects in a WAV file",
                     RunDetect}};

}  // namespace
}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
