// The built-in scenario of `quelltap demo`: one 4-line box and six calls that
// show each kind of caller ID, keys during a call, a missed call and a call
// hung up at once. Talk times are multiples of 64 ms, the box's analysis
// window, so each recording is one window shorter than its talk time.
#include "sim/scenario.h"

namespace quelltap::simworld {

const char* DemoScenarioJson() {
  return R"json({
  "devices": [ {"kind": "usb", "lines": 4, "family": 9} ],
  "calls": [
    {"line": 0, "at": 0.5, "rings": 2,
     "caller_id": {"format": "mdmf", "tones": "bell202", "date": "12221341",
                   "number": "5551234", "name": "ALICE SMITH"},
     "talk": 9.6, "dtmf": "123#", "dtmf_at": 3.0},
    {"line": 1, "at": 2.0, "rings": 2,
     "caller_id": {"format": "sdmf", "tones": "bell202", "date": "12221342",
                   "number": "8005550100"},
     "talk": 6.4, "dtmf": "5*9", "dtmf_at": 2.0},
    {"line": 2, "at": 3.5, "rings": 3,
     "caller_id": {"format": "mdmf", "tones": "v23", "date": "12221343",
                   "number": "4420790001", "name": "BOB JONES"},
     "talk": 7.68},
    {"line": 3, "at": 1.0, "rings": 2,
     "caller_id": {"format": "dtmf", "digits": "D5550199C"},
     "talk": 5.12, "dtmf": "42", "dtmf_at": 1.5},
    {"line": 1, "at": 22.0, "rings": 4,
     "caller_id": {"format": "sdmf", "tones": "v23", "date": "12221350",
                   "number": "5557777"},
     "answer": false},
    {"line": 3, "at": 21.0, "rings": 2,
     "caller_id": {"format": "mdmf", "tones": "bell202", "date": "12221351",
                   "number": "5550000", "name": "CAROL"},
     "talk": 1.28, "audio": null}
  ]
})json";
}

}  // namespace quelltap::simworld
