// The recording application when the line table changes under it: a box
// leaves while calls run on the box after it, whose lines then move down.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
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


using Result = quelltap::testing::ToolResult;
using quelltap::testing::SoxSeconds;

Result Quelltap(const std::string& args) { return quelltap::testing::RunQuelltap(args); }


std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two 4-line boxes. Box 0's call on line 0 and box 1's on its line 0 (global
// line 4) are both in progress when box 0 goes at 6 s; box 1's lines are then
// 0 to 3, and a third call starts on its line 1 (global line 1 by then).
constexpr const char* kUnplugScenario = R"({
  "devices": [{"kind": "usb", "lines": 4}, {"kind": "usb", "lines": 4}],
  "calls": [
    {"device": 0, "line": 0, "at": 0.5, "rings": 1, "talk": 10},
    {"device": 1, "line": 0, "at": 1.0, "rings": 1, "talk": 8},
    {"device": 1, "line": 1, "at": 8.0, "rings": 1, "talk": 3}
  ],
  "events": [{"at": 6.0, "unplug": 0}]
})";

TEST(RecorderLineNumbers, CallsKeepTheLineTheyWerePickedUpOnWhenABoxBeforeThemGoes) {
  ScopedTempDir dir;
  WriteFile(dir.File("unplug.json"), kUnplugScenario);
  const Result r = Quelltap("run unplug.json --speed 0 --no-table --out out");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::vector<Json> entries;
  for (const std::string& line : Lines(ReadFile(dir.File("out/calls.jsonl")))) {
    entries.push_back(Json::parse(line));
  }
  ASSERT_EQ(entries.size(), 3u) << ReadFile(dir.File("out/calls.jsonl"));
  // By call number: the order of pick-up.
  std::sort(entries.begin(), entries.end(),
            [](const Json& a, const Json& b) { return a["call"] < b["call"]; });

  const Json& gone = entries[0];
  EXPECT_EQ(gone["line"], 0);
  EXPECT_EQ(gone["local_line"], 0);
  EXPECT_EQ(gone["unplugged"], true);

  struct Expected {
    uint32_t call, line, local;
    double talk;
  };
  for (const Expected& want : {Expected{2, 4, 0, 8.0}, Expected{3, 1, 1, 3.0}}) {
    const Json& e = entries[want.call - 1];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["call"], want.call);
    EXPECT_EQ(e["line"], want.line);
    EXPECT_EQ(e["local_line"], want.local);
    EXPECT_EQ(e["device"], entries[1]["device"]);
    EXPECT_NE(e["device"], gone["device"]);
    EXPECT_FALSE(e.contains("unplugged"));
    char name[64];
    std::snprintf(name, sizeof name, "call-%03u-line%02u", want.call, want.line);
    EXPECT_EQ(e["record"], std::string(name) + ".rec");
    ASSERT_EQ(e["wav"], std::string(name) + ".wav");
    // Recorded from the pick-up until the hang-up is reported: four windows
    // of 64 ms on a 4-line box after the talk.
    EXPECT_NEAR(SoxSeconds(dir.File("out/" + e["wav"].get<std::string>())), want.talk + 4 * 0.064,
                0.1);

    // Every event of the call names the same line as its files and entry.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "line %2u: ", want.line);
    bool off_hook = false, on_hook = false;
    for (const std::string& line : Lines(r.out)) {
      if (line.find(std::string(prefix) + "off-hook, recording " + name + ".rec") !=
          std::string::npos) {
        off_hook = true;
      }
      if (line.find(std::string(prefix) + "on-hook after ") != std::string::npos &&
          line.find(std::string(name) + ".wav") != std::string::npos) {
        on_hook = true;
      }
    }
    EXPECT_TRUE(off_hook) << r.out;
    EXPECT_TRUE(on_hook) << r.out;
  }
  // Two calls in progress at once never share a line number.
  EXPECT_NE(entries[0]["line"], entries[1]["line"]);
  EXPECT_NE(entries[1]["line"], entries[2]["line"]);
}

// `record` drives real hardware through the chip makers' Windows libraries:
// here it says so and points to `run`, touching nothing.
TEST(RecordCommand, SaysItRunsOnWindowsAndPointsToRun) {
  ScopedTempDir dir;
  for (const char* args : {"record --out out", "record", "record --out out --seconds 5"}) {
    SCOPED_TRACE(args);
    const Result r = Quelltap(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("quelltap record: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Windows only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quelltap run SCENARIO.json"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
  const Result help = Quelltap("record --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Windows only"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

// -v shows the library's own lines on stderr; without it they are only in
// library.log, and stdout has the command's lines alone either way.
TEST(RecorderLibraryLines, StayOutOfTheOutputAndShowWithVerbose) {
  ScopedTempDir dir;
  const Result plain = Quelltap("demo --speed 0 --out a");
  const Result verbose = Quelltap("demo --speed 0 -v --out b");
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  const std::string log = ReadFile(dir.File("b/library.log"));
  ASSERT_NE(log.find("card_type_x="), std::string::npos) << log;
  // The same lines but for the output folder's name in the file names.
  std::string plain_log = ReadFile(dir.File("a/library.log"));
  for (size_t at = plain_log.find(" a/"); at != std::string::npos; at = plain_log.find(" a/", at)) {
    plain_log[at + 1] = 'b';
  }
  EXPECT_EQ(plain_log, log);
  for (const Result* r : {&plain, &verbose}) {
    EXPECT_EQ(r->out.find("card_type_x="), std::string::npos);
    for (const std::string& line : Lines(r->out))
      EXPECT_TRUE(line[0] == '[' || std::isdigit(line[0])) << line;
  }
  EXPECT_EQ(plain.err, "");
  // Each of the library's lines on a line of its own.
  EXPECT_NE(verbose.err.find("\ncard_type_x=94,channel_typey=94\n"), std::string::npos)
      << verbose.err;
}

}  // namespace
}  // namespace quelltap::simworld
