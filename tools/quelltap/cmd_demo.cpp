// quelltap demo: the built-in scenario recorded as an application would.
#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include <cstdio>

#include "app_recorder.h"
#include "commands.h"
#include "sim/scenario.h"

namespace quelltap::tool {
namespace {

int RunDemo(int argc, char** argv) {
  CLI::App app{"Records the built-in demonstration: one simulated 4-line USB box and six calls.",
               "quelltap demo"};
  RecorderOptions options;
  if (const int code = ParseRecorderOptions(app, argc, argv, options); code >= 0) return code;
  try {
    return RunRecorder(simworld::ParseScenario(simworld::DemoScenarioJson(), ""),
                       "built-in scenario", options);
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap demo: built-in scenario: %s\n", e.what());
    return kExitFailed;
  }
}

const Registrar reg{{"demo", "record the built-in demonstration on simulated hardware", RunDemo}};

}  // namespace
}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
