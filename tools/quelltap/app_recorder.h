// The recording application the `demo` and `run` commands are: it plays a
// scenario on simulated hardware and records it through the library's
// exported interface only, the way a recording program on real hardware
// would: a registered window, hook and plug messages, caller ID read while a
// line rings, a record file from off-hook to on-hook, then conversion.
#ifndef QUELLTAP_TOOLS_APP_RECORDER_H_
#define QUELLTAP_TOOLS_APP_RECORDER_H_

#include <CLI/CLI.hpp>
#include <string>

#include "sim/scenario.h"

namespace quelltap::tool {

struct RecorderOptions {
  std::string out_dir = "quelltap-out";
  double speed = 20.0;
  // A table redrawn in place (terminals) instead of one line per event.
  bool live_table = false;
  // No event lines at all (the summary is still printed).
  bool quiet = false;
};

// Runs the scenario and writes OUT/calls.jsonl, the recordings and
// OUT/library.log. Returns an exit code of commands.h.
int RunRecorder(const simworld::Scenario& scenario, const RecorderOptions& options);

// Parses the options `demo` and `run` share (--out, --speed, --quiet,
// --no-table) and any positional arguments the command added to `app`.
// Returns -1 to go on, else the exit code (help: 0, bad usage: 2).
int ParseRecorderOptions(CLI::App& app, int argc, char** argv, RecorderOptions& options);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_APP_RECORDER_H_
