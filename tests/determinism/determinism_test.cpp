// Same input, same bytes out: the quelltap command run again on the same
// scenario or file at speed 0 writes the same calls.jsonl, recordings, log
// and standard output, however the host schedules the simulation's threads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/signals.h"
#include "sim/speech.h"
#include "sim/wav_io.h"
#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;

const std::string kTool = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";
const std::string kSource = QUELLTAP_TEST_DATA "/../..";

// Runs the command in `dir`; its standard output goes to dir/stdout.
int Quelltap(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && '" + kTool + "' " + args + " >stdout 2>stderr";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file under `dir` by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

void ExpectSameTrees(const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    ASSERT_NE(it, b.end()) << name << " missing in the second run";
    EXPECT_TRUE(bytes == it->second) << name << " differs between the runs";
  }
}

struct RunCase {
  const char* name;
  std::string args;
};

class RunTwice : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTwice, WritesTheSameBytes) {
  ScopedTempDir dir;
  std::vector<std::map<std::string, std::string>> runs;
  for (const char* run : {"first", "second"}) {
    const std::string work = dir.File(run);
    fs::create_directories(work);
    ASSERT_EQ(Quelltap(work, GetParam().args + " --out out --speed 0"), 0)
        << ReadFile(work + "/stderr");
    runs.push_back(Tree(work));
  }
  const auto& first = runs[0];
  ASSERT_TRUE(first.count("out/calls.jsonl"));
  size_t wavs = 0;
  for (const auto& [name, bytes] : first) wavs += name.ends_with(".wav") ? 1 : 0;
  EXPECT_GT(wavs, 0u) << "the run recorded nothing to compare";
  EXPECT_FALSE(first.at("stdout").empty());
  ExpectSameTrees(first, runs[1]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunTwice,
                         ::testing::Values(RunCase{"demo", "demo"},
                                           RunCase{"calls",
                                                   "run '" + kSource + "/examples/calls.json'"}),
                         [](const auto& p) { return std::string(p.param.name); });

struct DetectCase {
  const char* name;
  std::vector<int16_t> (*make)();
};

std::vector<int16_t> Keys() {
  std::vector<int16_t> s(4000, 0);
  for (const char* keys : {"0123456789", "*#ABCD", "5", "911"}) {
    const std::vector<int16_t> k = DtmfSamples(keys, {60, 55, -12});
    s.insert(s.end(), k.begin(), k.end());
    s.insert(s.end(), 3000, 0);
  }
  return s;
}

// A minute of speech: the built-in speech files one after the other.
std::vector<int16_t> Speech() {
  EnsureSpeech();
  std::vector<int16_t> s;
  while (s.size() < 60 * 8000) {
    for (const std::string& file : SpeechFiles()) {
      const std::vector<int16_t> part = ReadLineWav(file);
      s.insert(s.end(), part.begin(), part.end());
    }
  }
  return s;
}

class DetectTenTimes : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTenTimes, PrintsTheSameEveryTime) {
  ScopedTempDir dir;
  WriteLineWav(dir.File("in.wav"), GetParam().make());
  for (const char* hook : {"off", "on"}) {
    // Ten runs at once: the host's scheduling varies all the more.
    const std::string command = "cd '" + dir.path() + "' && for i in 0 1 2 3 4 5 6 7 8 9; do '" +
                                kTool + "' detect in.wav --hook " + hook +
                                " >out.$i 2>err.$i & done; wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string first = ReadFile(dir.File("out.0"));
    for (int run = 1; run < 10; ++run) {
      ASSERT_EQ(ReadFile(dir.File("out." + std::to_string(run))), first)
          << "run " << run << " of detect --hook " << hook << "\n"
          << ReadFile(dir.File("err." + std::to_string(run)));
    }
    if (std::string(GetParam().name) == "keys" && std::string(hook) == "off") {
      EXPECT_NE(first.find("\"digit\": \"9\""), std::string::npos) << first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DetectTenTimes,
                         ::testing::Values(DetectCase{"keys", &Keys},
                                           DetectCase{"speech", &Speech}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quelltap::simworld
