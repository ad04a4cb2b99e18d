// quelltap convert FILE... [--pcm] [--out DIR] [--force]: record files to GSM
// 6.10 WAV files (lossless repacking; the record files stay), or with --pcm
// record files and GSM WAV files to 16-bit PCM WAV files. An existing
// output is replaced only with --force.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "file_identity.h"
#include "progress.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

enum class Outcome { kOk, kFailed, kBadInput };

struct Result {
  Outcome outcome;
  std::string text;  // why not, when not converted
};

// Beside the input (or in --out), NAME.wav; NAME.pcm.wav or NAME.gsm.wav when
// NAME.wav is the input itself.
std::string OutputName(const std::string& input, const FileIdentity& input_id,
                       const std::string& out_dir, bool pcm) {
  const fs::path in(input);
  const fs::path dir = out_dir.empty() ? in.parent_path() : fs::path(out_dir);
  fs::path out = dir / in.stem();
  out += ".wav";
  if (input_id.exists && IdentityOf(out.string()) == input_id) {
    out = dir / in.stem();
    out += pcm ? ".pcm.wav" : ".gsm.wav";
  }
  return out.string();
}

// Nothing is converted when one output would be written over another, or
// over an input: one look at each name, and hash tables of what the names
// are (the normalised absolute path; device and inode of an existing file).
bool CheckNameClashes(const std::vector<std::string>& files, const std::vector<FileIdentity>& ids,
                      const std::vector<std::string>& outputs) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  std::unordered_map<std::string, size_t> input_paths, output_paths;
  std::unordered_map<FileIdentity, size_t, FileIdentityHash> input_ids, output_ids;
  for (size_t i = 0; i < files.size(); ++i) {
    input_paths.emplace(PathKey(files[i], cwd), i);
    if (ids[i].exists) input_ids.emplace(ids[i], i);
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string key = PathKey(outputs[i], cwd);
    const FileIdentity id = IdentityOf(outputs[i]);
    size_t other = files.size();
    if (auto at = output_paths.find(key); at != output_paths.end()) other = at->second;
    if (auto at = output_ids.find(id); id.exists && at != output_ids.end()) other = at->second;
    if (other != files.size()) {
      Complain("", files[other] + " and " + files[i] + " would both be written to " + outputs[i] +
                       "; nothing converted");
      return false;
    }
    size_t input = files.size();
    if (auto at = input_paths.find(key); at != input_paths.end() && at->second != i)
      input = at->second;
    if (auto at = input_ids.find(id); id.exists && at != input_ids.end() && at->second != i) {
      input = at->second;
    }
    if (input != files.size()) {
      Complain("", outputs[i] + " would be written over the input " + files[input] +
                       "; nothing converted");
      return false;
    }
    output_paths.emplace(key, i);
    if (id.exists) output_ids.emplace(id, i);
  }
  return true;
}

Result ConvertOne(const std::string& input, const std::string& output, bool pcm, bool force) {
  bool bad_input = true;
  const std::string problem = FileProblem(input, &bad_input);
  if (!problem.empty()) return {bad_input ? Outcome::kBadInput : Outcome::kFailed, problem};
  const FileShape shape = ShapeOf(input);
  if (shape.kind == FileShape::kUnread) return {Outcome::kFailed, shape.what};
  if (shape.kind == FileShape::kForeign) return {Outcome::kBadInput, shape.what};
  if (shape.kind == FileShape::kRiffWave) {
    WaveFileInfo info{};
    TakeLibraryReason();
    const bool opened = Kv_OpenWaveFile(input.c_str(), &info) == 1;
    if (opened) CloseReaderFile(info.file);
    const std::string why = opened ? "" : TakeLibraryReason();
    if (!pcm) {
      if (opened && info.format == 49) {
        return {Outcome::kBadInput,
                "a GSM 6.10 WAV file, not a record file (use --pcm to decode it)"};
      }
      return {Outcome::kBadInput, "a WAV file, not a record file"};
    }
    if (!opened) return {Outcome::kBadInput, why.empty() ? "cannot be opened by the library" : why};
    if (info.format != 49) {
      return {Outcome::kBadInput, "neither a record file nor a GSM 6.10 WAV file"};
    }
  }
  std::error_code ec;
  if (!force && fs::exists(fs::symlink_status(output, ec))) {
    return {Outcome::kBadInput, output + " exists (--force replaces it)"};
  }
  TakeLibraryReason();
  const int32_t done = pcm ? Kv_ConvertRecordFileToPcmWaveFile(input.c_str(), output.c_str(), 0)
                           : Kv_RecordFileToWaveFile(input.c_str(), output.c_str());
  if (done != 1) {
    const std::string why = TakeLibraryReason();
    return {Outcome::kFailed, why.empty() ? "cannot convert to " + output : why};
  }
  return {Outcome::kOk, ""};
}

int RunConvert(int argc, char** argv) {
  CLI::App app = MakeApp(
      "Converts record files to GSM 6.10 WAV files (the record files stay), or with --pcm "
      "record files and GSM 6.10 WAV files to 16-bit PCM WAV files. Each output is NAME.wav "
      "beside its input or in --out; an existing file is never replaced unless --force is "
      "given. Prints \"IN -> OUT\" per file converted; failures go to standard error.");
  std::vector<std::string> files;
  bool pcm = false;
  bool force = false;
  std::string out_dir;
  app.add_option("files", files, "record files (or GSM WAV files with --pcm)")->required();
  app.add_flag("--pcm", pcm, "write 16-bit PCM WAV files instead");
  app.add_option("--out", out_dir, "folder for the WAV files (default: beside each input)")
      ->check(CLI::ExistingDirectory);
  app.add_flag("-f,--force", force, "replace existing output files");
  AddCommonOptions(app);
  if (const int code = ParseCommandLine(app, argc, argv); code >= 0) return code;
  KeepLibraryLogForCommand();

  std::vector<FileIdentity> ids;
  std::vector<std::string> outputs;
  ids.reserve(files.size());
  outputs.reserve(files.size());
  int64_t total = 0;
  for (const std::string& f : files) {
    ids.push_back(IdentityOf(f));
    outputs.push_back(OutputName(f, ids.back(), out_dir, pcm));
    if (ids.back().bytes > 0) total += ids.back().bytes;
  }
  if (!CheckNameClashes(files, ids, outputs)) return kExitUsage;

  CatchInterruptions();
  Progress progress(StderrIsTerminal() && !Common().quiet, total, files.size());
  bool any_failed = false;
  bool any_bad = false;
  for (size_t i = 0; i < files.size() && !Interrupted(); ++i) {
    progress.Begin(files[i], ids[i].bytes, static_cast<double>(ids[i].bytes));
    const Result r = ConvertOne(files[i], outputs[i], pcm, force);
    progress.End();
    any_failed |= r.outcome == Outcome::kFailed;
    any_bad |= r.outcome == Outcome::kBadInput;
    if (r.outcome != Outcome::kOk) {
      progress.Print(Complaint(files[i], r.text), stderr);
      continue;
    }
    if (!Common().quiet) progress.Print(files[i] + " -> " + outputs[i]);
  }
  progress.Finish();
  std::fflush(stdout);
  if (Interrupted()) return InterruptedExit();
  if (any_bad) return kExitUsage;
  return any_failed ? kExitFailed : kExitOk;
}

const Registrar reg{
    {"convert", "convert record files to GSM 6.10 or 16-bit PCM WAV files", RunConvert}};

}  // namespace
}  // namespace quelltap::tool
