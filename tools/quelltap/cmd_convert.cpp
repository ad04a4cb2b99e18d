// quelltap convert FILE... [--pcm] [--out DIR]: record files to GSM 6.10 WAV
// files (lossless repacking; the record files stay), or with --pcm record
// files and GSM WAV files to 16-bit PCM WAV files.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

enum class Outcome { kOk, kFailed, kBadInput };

struct Result {
  Outcome outcome;
  std::string text;  // output name, or why not
};

std::string OutputName(const std::string& input, const std::string& out_dir, bool pcm) {
  const fs::path in(input);
  fs::path dir = out_dir.empty() ? in.parent_path() : fs::path(out_dir);
  fs::path out = dir / in.stem();
  out += ".wav";
  std::error_code ec;
  if (fs::equivalent(out, in, ec)) {
    out = dir / in.stem();
    out += pcm ? ".pcm.wav" : ".gsm.wav";
  }
  return out.string();
}

// Two names for one file: the same path once made absolute, or the same
// existing file through a link.
bool SameTarget(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  const fs::path pa = fs::absolute(a, ec).lexically_normal();
  const fs::path pb = fs::absolute(b, ec).lexically_normal();
  return !ec && pa == pb;
}

Result ConvertOne(const std::string& input, const std::string& output, bool pcm) {
  bool bad_input = true;
  const std::string problem = FileProblem(input, &bad_input);
  if (!problem.empty()) return {bad_input ? Outcome::kBadInput : Outcome::kFailed, problem};
  WaveFileInfo info{};
  TakeLibraryReason();
  if (Kv_OpenWaveFile(input.c_str(), &info) != 1) {
    const std::string why = TakeLibraryReason();
    return {Outcome::kBadInput, why.empty() ? "cannot be opened by the library" : why};
  }
  CloseReaderFile(info.file);
  if (!pcm) {
    if (info.format == 49) {
      return {Outcome::kBadInput,
              "a GSM 6.10 WAV file, not a record file (use --pcm to decode it)"};
    }
    if (info.format != 0) return {Outcome::kBadInput, "a WAV file, not a record file"};
    if (Kv_RecordFileToWaveFile(input.c_str(), output.c_str()) != 1) {
      const std::string why = TakeLibraryReason();
      return {Outcome::kFailed, why.empty() ? "cannot convert to " + output : why};
    }
    return {Outcome::kOk, output};
  }
  if (info.format != 0 && info.format != 49) {
    return {Outcome::kBadInput, "neither a record file nor a GSM 6.10 WAV file"};
  }
  if (Kv_ConvertRecordFileToPcmWaveFile(input.c_str(), output.c_str(), 0) != 1) {
    const std::string why = TakeLibraryReason();
    return {Outcome::kFailed, why.empty() ? "cannot convert to " + output : why};
  }
  return {Outcome::kOk, output};
}

void DrawProgress(size_t done, size_t total, const std::string& name) {
  constexpr int kWidth = 30;
  const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::string shown = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
  std::fprintf(stderr, "\r[%s] %zu/%zu %-40s", bar.c_str(), done, total, shown.c_str());
  std::fflush(stderr);
}

int RunConvert(int argc, char** argv) {
  CLI::App app{
      "Converts record files to GSM 6.10 WAV files (the record files stay), or with "
      "--pcm record files and GSM 6.10 WAV files to 16-bit PCM WAV files.",
      "quelltap convert"};
  std::vector<std::string> files;
  bool pcm = false;
  std::string out_dir;
  app.add_option("files", files, "record files (or GSM WAV files with --pcm)")->required();
  app.add_flag("--pcm", pcm, "write 16-bit PCM WAV files instead");
  app.add_option("--out", out_dir, "folder for the WAV files (default: beside each input)")
      ->check(CLI::ExistingDirectory);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  KeepLibraryLog();
  std::vector<std::string> outputs;
  for (const std::string& f : files) outputs.push_back(OutputName(f, out_dir, pcm));
  // Nothing is converted when one output would overwrite another, or an input.
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < files.size(); ++j) {
      if (j < i && SameTarget(outputs[i], outputs[j])) {
        std::fprintf(stderr, "%s and %s would both be written to %s; nothing converted\n",
                     files[j].c_str(), files[i].c_str(), outputs[i].c_str());
        return kExitUsage;
      }
      if (j != i && SameTarget(outputs[i], files[j])) {
        std::fprintf(stderr, "%s would be written over the input %s; nothing converted\n",
                     outputs[i].c_str(), files[j].c_str());
        return kExitUsage;
      }
    }
  }
  const bool progress = StderrIsTerminal();
  bool any_failed = false;
  bool any_bad = false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (progress) DrawProgress(i, files.size(), files[i]);
    const Result r = ConvertOne(files[i], outputs[i], pcm);
    any_failed |= r.outcome == Outcome::kFailed;
    any_bad |= r.outcome == Outcome::kBadInput;
    if (progress) std::fprintf(stderr, "\r\033[K");  // the bar's line, for this file's line
    if (r.outcome == Outcome::kOk) {
      std::printf("%s -> %s\n", files[i].c_str(), r.text.c_str());
    } else {
      std::printf("%s: failed: %s\n", files[i].c_str(), r.text.c_str());
    }
    std::fflush(stdout);
  }
  if (progress) {
    DrawProgress(files.size(), files.size(), "");
    std::fprintf(stderr, "\n");
  }
  std::fflush(stdout);
  if (any_bad) return kExitUsage;
  return any_failed ? kExitFailed : kExitOk;
}

const Registrar reg{
    {"convert", "convert record files to GSM 6.10 or 16-bit PCM WAV files", RunConvert}};

}  // namespace
}  // namespace quelltap::tool
