// quelltap agc FILE... [--passes N]: evens out the loudness of record files
// and GSM 6.10 WAV files in place.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "file_identity.h"
#include "progress.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

// What a treatment reads per byte of its file: the input, then the decoded
// samples twice (the gain pass and the coding back); a record file's frames
// once more for their hook bytes.
constexpr double kRecordReads = 2.0 + 2.0 * 320.0 / 34.0;
constexpr double kGsmReads = 1.0 + 2.0 * 640.0 / 65.0;

enum class Outcome { kOk, kFailed, kBadInput };

struct Result {
  Outcome outcome;
  std::string text;
};

// Which of the two kinds the file is, or why it is neither.
Result Check(const std::string& file, bool* record) {
  bool bad_input = true;
  const std::string problem = FileProblem(file, &bad_input);
  if (!problem.empty()) {
    return {bad_input ? Outcome::kBadInput : Outcome::kFailed, problem + "; left as it is"};
  }
  const FileShape shape = ShapeOf(file);
  if (shape.kind == FileShape::kUnread) return {Outcome::kFailed, shape.what + "; left as it is"};
  if (shape.kind == FileShape::kForeign)
    return {Outcome::kBadInput, shape.what + "; left as it is"};
  *record = shape.kind == FileShape::kRecord;
  if (*record) return {Outcome::kOk, ""};
  WaveFileInfo info{};
  TakeLibraryReason();
  if (Kv_OpenWaveFile(file.c_str(), &info) != 1) {
    const std::string why = TakeLibraryReason();
    return {Outcome::kBadInput,
            (why.empty() ? "cannot be opened by the library" : why) + "; left as it is"};
  }
  CloseReaderFile(info.file);
  if (info.format != 49) {
    return {Outcome::kBadInput, "neither a record file nor a GSM 6.10 WAV file; left as it is"};
  }
  return {Outcome::kOk, ""};
}

int RunAgc(int argc, char** argv) {
  CLI::App app = MakeApp(
      "Runs the gain stage over record files and GSM 6.10 WAV files and codes each back into "
      "the same file; a file is replaced only once its treatment is complete. Any other file "
      "is left as it is.");
  std::vector<std::string> files;
  uint32_t passes = 1;
  app.add_option("files", files, "record files or GSM 6.10 WAV files")->required();
  app.add_option("--passes", passes, "gain-stage passes, 0 to 7")
      ->check(CLI::Range(0u, 7u))
      ->capture_default_str();
  AddCommonOptions(app);
  if (const int code = ParseCommandLine(app, argc, argv); code >= 0) return code;
  KeepLibraryLogForCommand();

  std::vector<FileIdentity> ids;
  int64_t total = 0;
  for (const std::string& f : files) {
    ids.push_back(IdentityOf(f));
    if (ids.back().bytes > 0) total += ids.back().bytes;
  }
  CatchInterruptions();
  Progress progress(StderrIsTerminal() && !Common().quiet, total, files.size());
  bool any_failed = false;
  bool any_bad = false;
  for (size_t i = 0; i < files.size() && !Interrupted(); ++i) {
    const std::string& file = files[i];
    bool record = false;
    Result r = Check(file, &record);
    if (r.outcome == Outcome::kOk) {
      progress.Begin(file, ids[i].bytes,
                     static_cast<double>(ids[i].bytes) * (record ? kRecordReads : kGsmReads));
      TakeLibraryReason();
      if (Kv_AgcRecordFile(file.c_str(), passes) != 1) {
        const std::string why = TakeLibraryReason();
        r = {Outcome::kFailed, "treatment failed (" + (why.empty() ? "no reason given" : why) +
                                   "); the file is as it was"};
      }
      progress.End();
    }
    any_failed |= r.outcome == Outcome::kFailed;
    any_bad |= r.outcome == Outcome::kBadInput;
    if (r.outcome != Outcome::kOk) {
      progress.Print(Complaint(file, r.text), stderr);
    } else if (!Common().quiet) {
      progress.Print(file + ": " + std::to_string(passes) + " gain pass" +
                     (passes == 1 ? "" : "es") + " applied");
    }
  }
  progress.Finish();
  if (Interrupted()) return InterruptedExit();
  if (any_bad) return kExitUsage;
  return any_failed ? kExitFailed : kExitOk;
}

const Registrar reg{{"agc", "even out the loudness of recordings in place", RunAgc}};

}  // namespace
}  // namespace quelltap::tool
