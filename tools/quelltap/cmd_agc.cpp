// quelltap agc FILE [--passes N]: evens out the loudness of a record file or
// a GSM 6.10 WAV file in place.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

int RunAgc(int argc, char** argv) {
  CLI::App app{
      "Runs the gain stage over a record file or a GSM 6.10 WAV file and codes it back "
      "into the same file.",
      "quelltap agc"};
  std::string file;
  uint32_t passes = 1;
  app.add_option("file", file, "record file or GSM 6.10 WAV file")->required();
  app.add_option("--passes", passes, "gain-stage passes, 0 to 7")
      ->check(CLI::Range(0u, 7u))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  KeepLibraryLog();
  bool bad_input = true;
  const std::string problem = FileProblem(file, &bad_input);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s; left as it is\n", file.c_str(), problem.c_str());
    return bad_input ? kExitUsage : kExitFailed;
  }
  WaveFileInfo info{};
  if (Kv_OpenWaveFile(file.c_str(), &info) != 1) {
    const std::string why = TakeLibraryReason();
    std::fprintf(stderr, "%s: %s; left as it is\n", file.c_str(),
                 why.empty() ? "cannot be opened by the library" : why.c_str());
    return kExitUsage;
  }
  CloseReaderFile(info.file);
  if (info.format != 0 && info.format != 49) {
    std::fprintf(stderr, "%s: neither a record file nor a GSM 6.10 WAV file; left as it is\n",
                 file.c_str());
    return kExitUsage;
  }
  TakeLibraryReason();
  if (Kv_AgcRecordFile(file.c_str(), passes) != 1) {
    const std::string why = TakeLibraryReason();
    std::fprintf(stderr, "%s: treatment failed (%s); the file is as it was\n", file.c_str(),
                 why.empty() ? "no reason given" : why.c_str());
    return kExitFailed;
  }
  std::printf("%s: %u gain pass%s applied\n", file.c_str(), passes, passes == 1 ? "" : "es");
  return kExitOk;
}

const Registrar reg{{"agc", "even out the loudness of a recording in place", RunAgc}};

}  // namespace
}  // namespace quelltap::tool
