// `quelltap demo` and `run` when things go wrong around them: a disk that
// fills during the calls, a session cut short by a signal or by the reader of
// its output going away, a log left without its last line end, an output
// path that is a dangling link or that another run takes at the same time.
// Each time calls.jsonl must tell the truth about what is on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_run.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

const std::string kTool = QUELLTAP_BUILD_DIR "/tools/quelltap/quelltap";

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of calls.jsonl, which must each be one JSON object.
std::vector<Json> Entries(const std::string& path) {
  std::vector<Json> entries;
  for (const std::string& line : Lines(ReadFile(path))) {
    const Json j = Json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not one JSON object: " << line;
    if (j.is_object()) entries.push_back(j);
  }
  return entries;
}

using quelltap::testing::SoxSeconds;

// The log and the directory agree: every .rec and .wav an entry names is
// there, and every call file there is named by an entry (no recording the
// log does not know of, no leftover record file of a converted call).
void CheckLogMatchesDisk(const std::string& dir, const std::vector<Json>& entries) {
  std::set<std::string> named;
  for (const Json& e : entries) {
    SCOPED_TRACE(e.dump());
    if (e["wav"].is_string()) {
      const std::string wav = e["wav"].get<std::string>();
      EXPECT_TRUE(fs::is_regular_file(dir + "/" + wav)) << wav << " is named but not on disk";
      named.insert(wav);
    }
    if (e["record"].is_string()) {
      const std::string rec = e["record"].get<std::string>();
      // A converted call names the record file it came from, which the
      // conversion deleted; any other must be there.
      if (!e["wav"].is_string()) {
        EXPECT_TRUE(fs::is_regular_file(dir + "/" + rec)) << rec << " is named but not on disk";
      }
      named.insert(rec);
    }
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "calls.jsonl" || name == "library.log") continue;
    EXPECT_TRUE(named.count(name)) << name << " is on disk but no entry names it";
    if (name.size() > 4 && name.substr(name.size() - 4) == ".rec") {
      // Left only for a call that was not saved in full.
      bool kept_for_failure = false;
      for (const Json& e : entries) {
        kept_for_failure = kept_for_failure || (e["record"] == name && e.contains("error"));
      }
      EXPECT_TRUE(kept_for_failure) << name;
    }
  }
}

// ---- a full disk -------------------------------------------------------------

// The demo into a small tmpfs. Out of room (40 KiB): the first recordings fill
// it, so the later calls get record files with few or no frames. Out of
// inodes (room for two record files only): the later calls' record files
// cannot be created, nor the WAV files. None of them may pass for a silent
// call (the callers spoke), none may name a file that is not there, and each
// says why it was not saved.
struct FullCase {
  const char* name;
  const char* options;  // of the tmpfs
};

class FullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, LostRecordingsAreNotSavedNeverSilent) {
  ScopedTempDir dir;
  if (Shell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  fs::create_directory(dir.File("full"));
  // What is on the disk is copied out before the private mount goes.
  WriteFile(dir.File("full.sh"),
            std::string("mount -t tmpfs -o ") + GetParam().options + " tmpfs full || exit 99\n'" +
                kTool +
                "' demo --speed 0 --no-table --out full/o >cmd.out 2>cmd.err\n"
                "echo $? >code\nmkdir copy && cp -a full/o/. copy/\n");
  const int code = Shell("unshare -m sh full.sh");
  if (code == 99) GTEST_SKIP() << "mount is not allowed here: cannot make a full disk";
  const std::string out = ReadFile("cmd.out"), err = ReadFile("cmd.err");
  EXPECT_EQ(ReadFile("code"), "1\n") << out << err;

  const std::vector<Json> entries = Entries(dir.File("copy/calls.jsonl"));
  ASSERT_EQ(entries.size(), 6u) << out;
  CheckLogMatchesDisk(dir.File("copy"), entries);
  unsigned not_saved = 0;
  for (const Json& e : entries) {
    SCOPED_TRACE(e.dump());
    if (!e["answered"].get<bool>()) continue;
    if (e["wav"].is_string()) continue;
    // Not saved: the reason is the system's.
    ASSERT_TRUE(e.contains("error"));
    EXPECT_NE(e["error"].get<std::string>().find("No space left on device"), std::string::npos);
    ++not_saved;
  }
  EXPECT_GE(not_saved, 3u);
  for (const std::string& line : Lines(out)) {
    if (line.rfind("[", 0) == 0) {
      EXPECT_EQ(line.find("dropped as silent"), std::string::npos) << line;
    }
  }
  EXPECT_NE(out.find(", 0 dropped as silent, 1 missed, " + std::to_string(not_saved) +
                     " not saved in full; see full/o/calls.jsonl"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("quelltap demo: " + std::to_string(not_saved) +
                     " recording(s) not saved in full"),
            std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullDisk,
                         ::testing::Values(FullCase{"NoRoom", "size=40k"},
                                           FullCase{"NoInodes", "size=1m,nr_inodes=6"}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- the session cut short ---------------------------------------------------

// Call 1 ends early, call 2 is in progress, call 3 rings when the session is
// stopped; the rest of the scenario never happens.
const char* kThreeCalls = R"({"devices": [{"kind": "usb", "lines": 4}],
  "calls": [{"line": 0, "at": 0.5, "rings": 1, "talk": 3},
            {"line": 1, "at": 1.0, "rings": 1, "talk": 120},
            {"line": 2, "at": 6.0, "rings": 30, "answer": false},
            {"line": 3, "at": 100, "rings": 1, "talk": 2}]})";

struct StopCase {
  const char* name;
  const char* how;  // "INT", "TERM", "HUP": the signal; "PIPE": the reader goes
  int code;
  const char* said;  // on standard error
};

class SessionCutShort : public ::testing::TestWithParam<StopCase> {};

TEST_P(SessionCutShort, EndsTheCallsInProgressAndLogsEveryOne) {
  ScopedTempDir dir;
  const StopCase& c = GetParam();
  WriteFile(dir.File("s.json"), kThreeCalls);
  const std::string run = "timeout 60 '" + kTool + "' run s.json --speed 10 --no-table --out out";
  // Stopped once call 1 is over and call 3 has begun to ring.
  const std::string wait =
      "for i in $(seq 600); do grep -q 'line  0: on-hook after' seen && "
      "grep -q 'line  2: ring 1' seen && break; sleep 0.05; done\n";
  std::string script;
  if (std::string(c.how) == "PIPE") {
    script = "mkfifo pipe\ncat pipe >seen & reader=$!\n" + run +
             " >pipe 2>cmd.err & pid=$!\n" + wait + "kill $reader\nwait $pid; echo $? >code\n";
  } else {
    script = run + " >seen 2>cmd.err & pid=$!\n" + wait + "kill -" + c.how +
             " $pid\nwait $pid; echo $? >code\n";
  }
  WriteFile(dir.File("stop.sh"), script);
  Shell("sh stop.sh");
  const std::string seen = ReadFile("seen"), err = ReadFile("cmd.err");
  ASSERT_NE(seen.find("line  2: ring 1"), std::string::npos) << seen << err;
  EXPECT_EQ(ReadFile("code"), std::to_string(c.code) + "\n") << seen << err;
  EXPECT_NE(err.find(std::string("quelltap run: ") + c.said +
                     "; the calls in progress were ended and logged in out/calls.jsonl"),
            std::string::npos)
      << err;

  const std::vector<Json> entries = Entries(dir.File("out/calls.jsonl"));
  ASSERT_EQ(entries.size(), 3u) << ReadFile(dir.File("out/calls.jsonl"));
  CheckLogMatchesDisk(dir.File("out"), entries);
  std::map<uint32_t, Json> by_line;
  for (const Json& e : entries) by_line[e["line"].get<uint32_t>()] = e;
  ASSERT_EQ(by_line.size(), 3u);
  // The call that had ended is logged as it was.
  EXPECT_FALSE(by_line[0].contains("interrupted"));
  EXPECT_TRUE(by_line[0]["wav"].is_string());
  // The call in progress is stopped and converted: its WAV file holds what
  // was recorded until then.
  const Json& talking = by_line[1];
  EXPECT_EQ(talking["interrupted"], true);
  ASSERT_TRUE(talking["wav"].is_string());
  const double seconds = talking["seconds"].get<double>();
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 100.0);
  EXPECT_NEAR(SoxSeconds(dir.File("out/" + talking["wav"].get<std::string>())), seconds, 0.1);
  // The call that was ringing is logged unanswered.
  EXPECT_EQ(by_line[2]["interrupted"], true);
  EXPECT_EQ(by_line[2]["answered"], false);
  EXPECT_GE(by_line[2]["rings"].get<uint32_t>(), 1u);

  if (std::string(c.how) == "PIPE") return;  // nowhere to sum up
  const std::vector<std::string> lines = Lines(seen);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "3 call(s): 2 recorded, 0 dropped as silent, 1 missed; see "
                          "out/calls.jsonl");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SessionCutShort,
    ::testing::Values(StopCase{"CtrlC", "INT", 130, "interrupted"},
                      StopCase{"Terminated", "TERM", 143, "terminated"},
                      StopCase{"HungUp", "HUP", 129, "hung up"},
                      StopCase{"OutputClosed", "PIPE", 141, "standard output was closed"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the output directory ----------------------------------------------------

// A log whose last line lost its line end (a session killed while writing):
// the next session's entries start on lines of their own.
TEST(Append, StartsOnANewLineAfterALogCutShort) {
  ScopedTempDir dir;
  fs::create_directory(dir.File("out"));
  const std::string cut = R"({"call":7,"answered":false,"line":1})";
  WriteFile(dir.File("out/calls.jsonl"), cut);
  WriteFile(dir.File("s.json"), R"({"devices": [{"kind": "usb", "lines": 2}],
    "calls": [{"line": 1, "at": 0.2, "rings": 1, "talk": 1.28}]})");
  ASSERT_EQ(Shell("'" + kTool + "' run s.json --speed 0 --out out --append >cmd.out 2>cmd.err"), 0)
      << ReadFile("cmd.err");
  const std::string log = ReadFile(dir.File("out/calls.jsonl"));
  EXPECT_EQ(log.rfind(cut + "\n", 0), 0u) << log;
  const std::vector<Json> entries = Entries(dir.File("out/calls.jsonl"));
  ASSERT_EQ(entries.size(), 2u) << log;
  EXPECT_EQ(entries[1]["call"], 8);
  // A log that ends as it should gets no blank line.
  ASSERT_EQ(Shell("'" + kTool + "' run s.json --speed 0 --out out --append >cmd.out 2>cmd.err"), 0);
  EXPECT_EQ(Lines(ReadFile(dir.File("out/calls.jsonl"))).size(), 3u);
  EXPECT_EQ(Entries(dir.File("out/calls.jsonl")).size(), 3u);
}

TEST(OutputDirectory, NamesADanglingLink) {
  ScopedTempDir dir;
  fs::create_symlink("nowhere/at/all", dir.File("link3"));
  const int code =
      Shell("'" + kTool + "' demo --speed 0 --no-table --out link3 >cmd.out 2>cmd.err");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(ReadFile("cmd.err"),
            "quelltap demo: link3 is a dangling symbolic link (to nowhere/at/all); give a "
            "directory, or make the one it names\n");
  EXPECT_EQ(ReadFile("cmd.out"), "");
  EXPECT_FALSE(fs::exists(dir.File("nowhere")));
  EXPECT_TRUE(fs::is_symlink(dir.File("link3")));
}

// Two demos started at once into one empty directory: one records; the
// other stops before writing anything and says why, whichever moment it
// found the directory taken.
TEST(OutputDirectory, TwoRunsAtOnceOneSaysTheOtherIsThere) {
  ScopedTempDir dir;
  for (int round = 0; round < 3; ++round) {
    const std::string out = "race" + std::to_string(round);
    fs::create_directory(dir.File(out));
    const std::string demo = "'" + kTool + "' demo --speed 0 --no-table --out " + out;
    Shell(demo + " >a.out 2>a.err & " + demo + " >b.out 2>b.err & wait");
    const std::string a = ReadFile("a.err"), b = ReadFile("b.err");
    // Exactly one of them records: a run never adds to another's directory
    // without --append.
    EXPECT_NE(a.empty(), b.empty()) << a << b;
    const std::string& loser = a.empty() ? b : a;
    const bool named = loser.find(out + " is not empty") != std::string::npos ||
                       loser.find("another run is writing there") != std::string::npos;
    EXPECT_TRUE(named) << loser;
    EXPECT_EQ(Entries(dir.File(out + "/calls.jsonl")).size(), 6u);
  }
}

}  // namespace
}  // namespace quelltap::simworld
