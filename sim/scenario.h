// Scenario files: the devices of a simulated run, the calls on their lines
// and plug events, read from JSON. The format, every key with its range and
// default, is in docs/scenarios.md; docs/scenario.schema.json is its JSON
// Schema (the checks across keys, below, are the loader's alone).
//
//   device: {"kind": "usb", "lines": 4, "family": 9}
//           {"kind": "zq5810", "lines": 8}   {"kind": "adc", "class": 131}
//           (an ADC card's class gives its line count: 0x83 has 8)
//   call:   {"device": 0, "line": 1, "at": 0.5, "rings": 2,
//            "ring_on": 2.0, "ring_off": 4.0,
//            "caller_id": {"format": "sdmf|mdmf|dtmf", "tones": "bell202|v23",
//                          "date": "12221341", "number": "5551234", "name": "ALICE",
//                          "digits": "D5551234C"},
//            "answer": true, "talk": 8.0, "audio": "speech.wav" | null,
//            "dtmf": "123#", "dtmf_at": 2.0}
//   event:  {"at": 12.0, "unplug": 0}   {"at": 15.0, "plug": {device}}
//
// Devices are numbered in file order, then plugged devices in event order.
// Lines are the device's local lines, 0 first. Times are seconds of
// simulated time from the start of the run; "dtmf_at" and "talk" count from
// the answer. An omitted "audio" plays the built-in speech; null is silence.
#ifndef QUELLTAP_SIM_SCENARIO_H_
#define QUELLTAP_SIM_SCENARIO_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/signals.h"

namespace quelltap::simworld {

// A scenario that cannot be used; what() is "PATH: message", PATH being the
// place in the file (e.g. "calls[2].line") or the file itself.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(const std::string& path, const std::string& message)
      : std::runtime_error(path.empty() ? message : path + ": " + message), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class DeviceKind { kUsb, kZq5810, kAdc };

struct DevicePlan {
  DeviceKind kind = DeviceKind::kUsb;
  uint32_t lines = 4;
  uint32_t family = 9;      // usb
  uint32_t card_class = 0;  // adc
};

enum class AudioKind { kDefaultSpeech, kFile, kSilence };

struct CallPlan {
  uint32_t device = 0;
  uint32_t line = 0;
  double at = 0;
  uint32_t rings = 2;
  double ring_on = 2.0;
  double ring_off = 4.0;
  std::optional<CallerId> caller_id;
  bool answer = true;
  double talk = 5.0;
  AudioKind audio = AudioKind::kDefaultSpeech;
  std::string audio_file;  // resolved path for kFile
  std::string dtmf;
  double dtmf_at = 1.0;

  // Seconds from `at`: when the handset is lifted (answered calls), and the
  // end of the call (hang-up, or the end of the last ring).
  double AnswerOffset() const;
  double EndOffset() const;
};

struct EventPlan {
  double at = 0;
  bool plug = false;       // else unplug
  uint32_t device = 0;     // unplug: the device number; plug: the number it gets
  DevicePlan plugged;
};

struct Scenario {
  std::vector<DevicePlan> devices;  // present at the start
  std::vector<CallPlan> calls;      // ordered by `at`
  std::vector<EventPlan> events;    // ordered by `at`
  // Devices known by number: the initial ones, then the plugged ones.
  uint32_t DeviceCount() const;
  const DevicePlan& Device(uint32_t number) const;
};

// Parses and checks a scenario; relative "audio" paths are taken from
// `base_dir`. Throws ScenarioError.
Scenario ParseScenario(const std::string& text, const std::string& base_dir);
// Reads the file (at most 16 MiB); the message of an unreadable file names it.
Scenario LoadScenario(const std::string& file);

// The built-in scenario of `quelltap demo`.
const char* DemoScenarioJson();

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_SCENARIO_H_
