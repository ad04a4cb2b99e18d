// The `demo` and `run` commands: a scenario played on simulated hardware and
// recorded by the recording application of recorder_core.h, through the
// library's exported interface only, as on real hardware.
#ifndef QUELLTAP_TOOLS_APP_RECORDER_H_
#define QUELLTAP_TOOLS_APP_RECORDER_H_

#include <CLI/CLI.hpp>
#include <string>

#include "sim/scenario.h"

namespace quelltap::tool {

struct RecorderOptions {
  std::string out_dir = "quelltap-out";
  // Add to an output directory that is not empty (see recorder_core.h).
  bool append = false;
  double speed = 20.0;
  // A table redrawn in place (terminals) instead of one line per event.
  bool live_table = false;
  // No event lines at all (the summary is still printed).
  bool quiet = false;
  // The library's diagnostic lines on stderr as well as in library.log.
  bool verbose = false;
};

// Runs the scenario and writes OUT/calls.jsonl, the recordings and
// OUT/library.log. `source` names the scenario in messages. Returns an exit
// code of commands.h; a scenario with devices the library never takes up
// (USB boxes next to PCI cards) is refused as bad input.
int RunRecorder(const simworld::Scenario& scenario, const std::string& source,
                const RecorderOptions& options);

// Parses the options `demo` and `run` share (--out, --append, --speed,
// -q/--quiet, -v/--verbose, --no-table) and any positional arguments the
// command added to `app`.
// Returns -1 to go on, else the exit code (help: 0, bad usage: 2).
int ParseRecorderOptions(CLI::App& app, int argc, char** argv, RecorderOptions& options);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_APP_RECORDER_H_
