// quelltap run SCENARIO.json: a scenario file recorded as an application would.
#ifdef QUELLTAP_HAVE_SIMWORLD  // the simulator library is there
#include <cstdio>
#include <string>

#include "app_recorder.h"
#include "commands.h"
#include "sim/scenario.h"

namespace quelltap::tool {
namespace {

int RunScenario(int argc, char** argv) {
  CLI::App app{"Plays a scenario file on simulated hardware and records it.", "quelltap run"};
  RecorderOptions options;
  std::string file;
  app.add_option("scenario", file, "scenario file (JSON)")->required();
  if (const int code = ParseRecorderOptions(app, argc, argv, options); code >= 0) return code;
  simworld::Scenario scenario;
  try {
    scenario = simworld::LoadScenario(file);
  } catch (const simworld::ScenarioError& e) {
    std::fprintf(stderr, "quelltap run: %s\n", e.what());
    return kExitUsage;
  }
  return RunRecorder(scenario, file, options);
}

const Registrar reg{{"run", "record a scenario file on simulated hardware", RunScenario}};

}  // namespace
}  // namespace quelltap::tool

#endif  // QUELLTAP_HAVE_SIMWORLD
