// The quelltap command as a recording application: the demo and scenario
// runs checked against their scenarios, offline detection against spandsp's
// generators, and the refusal of bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "sim/signals.h"
#include "sim/wav_io.h"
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
const std::string kExamples = QUELLTAP_TEST_DATA "/../../examples";

using Result = quelltap::testing::ToolResult;
using quelltap::testing::SoxSeconds;

// Runs the command in the current (temporary) directory.
Result Quelltap(const std::string& args, const std::string& env = "") {
  return quelltap::testing::RunQuelltap(args, env);
}

std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}


// What Kv_GetDtmfStr hands out for keys: A to D are consumed unseen.
std::string Reported(const std::string& keys) {
  std::string out;
  for (char c : keys) {
    if (c < 'A' || c > 'D') out += c;
  }
  return out;
}

// The number a DTMF caller ID of the form marker, digits, marker carries.
std::string DtmfNumber(const std::string& keys) {
  std::string out;
  for (char c : keys) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// How long after the hang-up the library reports it: four analysis windows
// (15 voltage samples every 4 ms on a USB box, a 16-line box taking two
// packets per sample; 60 ms on a ZQ5810 card), eight blocks on ADC cards.
double HangUpReportSeconds(const DevicePlan& d) {
  switch (d.kind) {
    case DeviceKind::kUsb: return 4 * (d.lines == 16 ? 0.128 : 0.064);
    case DeviceKind::kZq5810: return 4 * 0.060;
    case DeviceKind::kAdc: return 8 * 0.020;
  }
  return 0;
}

// Checks a run's calls.jsonl against its scenario. `global_base` gives the
// global number of each device's line 0 as the library numbers them,
// `handles` (when known) each device's DeviceHandle.
void CheckCalls(const Scenario& s, const std::string& dir, const std::vector<uint32_t>& global_base,
                const std::vector<uint32_t>& handles = {}) {
  const std::vector<Json> entries = JsonLines(ReadFile(dir + "/calls.jsonl"));
  EXPECT_EQ(entries.size(), s.calls.size()) << ReadFile(dir + "/calls.jsonl");
  // Per line, the entries in order; nothing may appear on a line without a call.
  std::map<uint32_t, std::vector<Json>> by_line;
  for (const Json& e : entries) by_line[e["line"].get<uint32_t>()].push_back(e);
  std::map<uint32_t, size_t> used;
  for (const CallPlan& c : s.calls) {
    const uint32_t line = global_base.at(c.device) + c.line;
    SCOPED_TRACE("call at " + std::to_string(c.at) + " s on global line " + std::to_string(line));
    ASSERT_LT(used[line], by_line[line].size()) << "no entry";
    const Json& e = by_line[line][used[line]++];
    EXPECT_EQ(e["answered"].get<bool>(), c.answer);
    EXPECT_EQ(e["local_line"].get<uint32_t>(), c.line);
    if (!handles.empty()) {
      EXPECT_EQ(e["device"].get<uint32_t>(), handles.at(c.device));
    }
    if (c.caller_id) {
      const CallerId& cid = *c.caller_id;
      if (cid.format == CidFormat::kDtmf) {
        EXPECT_EQ(e["number"], DtmfNumber(cid.digits));
        EXPECT_EQ(e["date"], "");
      } else {
        EXPECT_EQ(e["date"], cid.date);
        EXPECT_EQ(e["number"], cid.number);
      }
      EXPECT_EQ(e["name"], cid.name);
    } else {
      EXPECT_EQ(e["number"], "");
    }
    if (!c.answer) {
      EXPECT_TRUE(e["record"].is_null());
      EXPECT_TRUE(e["wav"].is_null());
      EXPECT_EQ(e["rings"].get<uint32_t>(), c.rings);
      continue;
    }
    EXPECT_EQ(e["digits"], Reported(c.dtmf));
    EXPECT_FALSE(e["record"].is_null());
    // The record file is gone either way: converted, or dropped.
    EXPECT_FALSE(fs::exists(dir + "/" + e["record"].get<std::string>()));
    if (c.audio == AudioKind::kSilence) {
      EXPECT_TRUE(e["wav"].is_null()) << "a silent call is dropped";
      continue;
    }
    ASSERT_TRUE(e["wav"].is_string());
    const std::string wav = dir + "/" + e["wav"].get<std::string>();
    // The recorder records from the pick-up: the whole talk, and on until
    // the hang-up is reported.
    const double length = c.talk + HangUpReportSeconds(s.Device(c.device));
    EXPECT_NEAR(SoxSeconds(wav), length, 0.1) << wav;
    EXPECT_NEAR(e["seconds"].get<double>(), length, 0.1);
  }
  for (const auto& [line, list] : by_line) {
    EXPECT_EQ(used[line], list.size()) << "entries without a call on line " << line;
  }
}

TEST(DemoCommand, RecordsEveryCallOfTheScenario) {
  ScopedTempDir dir;
  const Result r = Quelltap("demo --speed 0 --no-table --out out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("missed"), std::string::npos);
  const Scenario s = ParseScenario(DemoScenarioJson(), "");
  CheckCalls(s, dir.File("out"), {0});
  // Library diagnostics go to the log, not into the output.
  EXPECT_TRUE(fs::exists(dir.File("out/library.log")));
  EXPECT_EQ(r.out.find("card_type_x"), std::string::npos);
}

TEST(DemoCommand, NamesASpeechFolderThatIsNotThere) {
  ScopedTempDir dir;
  const Result r = Quelltap("demo --speed 0 --out out", "QUELLTAP_SPEECH_DIR=/dev/null/speech");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUELLTAP_SPEECH_DIR names \"/dev/null/speech\", which does not exist"),
            std::string::npos)
      << r.err;
}

TEST(RunCommand, RecordsTheExampleWithAPluggedBox) {
  ScopedTempDir dir;
  const std::string example = kExamples + "/calls.json";
  const Result r = Quelltap("run '" + example + "' --speed 0 --out out");
  ASSERT_EQ(r.code, 0) << r.err;
  // The plugged box follows the 8-line box in table order.
  CheckCalls(LoadScenario(example), dir.File("out"), {0, 8});
}

TEST(RunCommand, PlaysTheScenariosOwnAudio) {
  ScopedTempDir dir;
  std::vector<int16_t> tone(8000 * 3);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
  }
  WriteLineWav(dir.File("tone.wav"), tone);
  WriteFile(dir.File("s.json"), R"({"devices": [{"kind": "usb", "lines": 2}],
    "calls": [{"line": 1, "at": 0.2, "rings": 1, "talk": 3.2, "audio": "tone.wav"}]})");
  const Result r = Quelltap("run s.json --speed 0 --out out");
  ASSERT_EQ(r.code, 0) << r.err;
  CheckCalls(LoadScenario(dir.File("s.json")), dir.File("out"), {0});
}

TEST(RunCommand, RefusesBadScenariosNamingThePlace) {
  ScopedTempDir dir;
  struct Case {
    const char* text;
    const char* place;
  } cases[] = {
      {"{\"devices\": [{\"kind\": \"usb\"}],\n \"calls\": [{\"line\": 0 \"at\": 1}]}",
       "invalid JSON at line 2, column"},
      {R"({"devices": [{"kind": "usb", "colour": 1}]})", "devices[0].colour: unknown key"},
      {R"({"devices": [{"kind": "usb", "lines": 4}], "calls": [{"line": 16, "at": 1}]})",
       "calls[0].line: line 16 does not exist on device 0 (4 lines: 0..3)"},
      {R"({"devices": [{"kind": "usb"}], "calls": [{"line": 0, "at": -0.5}]})",
       "calls[0].at: expected a time >= 0 seconds"},
      {R"({"devices": [{"kind": "usb"}], "calls": [{"line": 0, "at": 1, "audio": "nope.wav"}]})",
       "calls[0].audio: audio file"},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("bad.json"), c.text);
    const Result r = Quelltap("run bad.json --speed 0 --out out");
    EXPECT_EQ(r.code, 2) << c.text;
    EXPECT_NE(r.err.find(std::string("bad.json: ") + c.place), std::string::npos) << r.err;
  }
  const Result missing = Quelltap("run absent.json");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("absent.json"), std::string::npos) << missing.err;
  EXPECT_EQ(Quelltap("run").code, 2);
  EXPECT_EQ(Quelltap("demo --speed fast").code, 2);
}

TEST(RunCommand, RefusesAnAudioFileOfTheWrongFormat) {
  ScopedTempDir dir;
  WriteLineWav(dir.File("a.wav"), std::vector<int16_t>(800, 1000));
  ASSERT_EQ(std::system(("sox " + dir.File("a.wav") + " -c 2 " + dir.File("stereo.wav")).c_str()),
            0);
  WriteFile(dir.File("s.json"), R"({"devices": [{"kind": "usb"}],
    "calls": [{"line": 0, "at": 1, "audio": "stereo.wav"}]})");
  const Result r = Quelltap("run s.json --speed 0 --out out");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("stereo.wav"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 channel(s)"), std::string::npos) << r.err;
}

// ---- PCI cards: the first card's handle is 0, which also means global numbering ----

struct CardMix {
  const char* name;
  const char* scenario;  // nullptr: examples/pci-cards.json
  std::vector<uint32_t> global_base;
  const char* summary;
};

void PrintTo(const CardMix& mix, std::ostream* os) { *os << mix.name; }

class PciCardMix : public ::testing::TestWithParam<CardMix> {};

// Calls on both cards, on the first and last lines of each, with every
// caller-ID format and keys such as "#0" that a caller-ID reader polling the
// wrong line would take for a number.
TEST_P(PciCardMix, RecordsEveryCallOnItsOwnLineAndNoOther) {
  ScopedTempDir dir;
  WriteFile(dir.File("s.json"), GetParam().scenario != nullptr
                                    ? std::string(GetParam().scenario)
                                    : ReadFile(kExamples + "/pci-cards.json"));
  const Result r = Quelltap("run s.json --speed 0 --no-table --out out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(GetParam().summary), std::string::npos) << r.out;
  // PCI cards are numbered by their index: handles 0 and 1.
  CheckCalls(LoadScenario(dir.File("s.json")), dir.File("out"), GetParam().global_base, {0, 1});
  // Only the files of those calls, and the log.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.File("out"))) {
    const std::string name = entry.path().filename().string();
    if (name != "calls.jsonl" && name != "library.log") ++files;
  }
  EXPECT_EQ(files, 4u - (GetParam().global_base[1] == 4 ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, PciCardMix,
    ::testing::Values(
        CardMix{"Zq5810ThenAdc",
                nullptr,
                {0, 8},
                "5 call(s): 4 recorded, 0 dropped as silent, 1 missed"},
        CardMix{"TwoZq5810",
                R"({"devices": [{"kind": "zq5810", "lines": 4}, {"kind": "zq5810", "lines": 16}],
 "calls": [
  {"device": 0, "line": 3, "at": 0.5, "rings": 2,
   "caller_id": {"format": "mdmf", "tones": "bell202", "date": "03141509", "number": "5551234", "name": "ALICE"},
   "talk": 5.12, "dtmf": "12", "dtmf_at": 1.5},
  {"device": 1, "line": 0, "at": 1.0, "rings": 2,
   "caller_id": {"format": "sdmf", "tones": "v23", "date": "03141510", "number": "01632960001"},
   "talk": 3.84, "dtmf": "#0", "dtmf_at": 1.0},
  {"device": 1, "line": 3, "at": 1.5, "rings": 3, "caller_id": {"format": "dtmf", "digits": "D5550199C"},
   "answer": false},
  {"device": 1, "line": 15, "at": 2.0, "rings": 2,
   "caller_id": {"format": "mdmf", "tones": "v23", "date": "03141512", "number": "5553333", "name": "BOB"},
   "talk": 3.2, "dtmf": "7*", "dtmf_at": 0.5}]})",
                {0, 4},
                "4 call(s): 3 recorded, 0 dropped as silent, 1 missed"}),
    [](const ::testing::TestParamInfo<CardMix>& param) { return std::string(param.param.name); });

// ---- bad input: refused with the reason, nothing written, nothing changed ----

// Every file under `dir` (relative name -> bytes), but the command's own
// captured output.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == "cmd.out" || name == "cmd.err") continue;
    files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "(" + name + ")";
  }
  return files;
}

const char* kOneCall = R"({"devices": [{"kind": "usb", "lines": 2}],
  "calls": [{"line": 1, "at": 0.2, "rings": 1, "talk": 1.28, "dtmf": "4", "dtmf_at": 0.3}]})";

struct BadInput {
  std::string args;
  int code;
  const char* message;  // part of standard error
};

TEST(Commands, RefuseBadInputSayingWhyAndTouchNothing) {
  ScopedTempDir dir;
  WriteFile(dir.File("good.json"), kOneCall);
  WriteFile(dir.File("overflow.json"), "{\"devices\": [{\"kind\": \"usb\",\n  \"lines\": 1e400}]}");
  WriteFile(dir.File("long.json"),
            "{\"devices\": [{\"kind\": \"" + std::string(100000, 'x') + "\"}]}");
  WriteFile(dir.File("longkey.json"), "{\"" + std::string(100000, 'k') + "\": 1, \"devices\": []}");
  WriteFile(dir.File("longaudio.json"),
            R"({"devices": [{"kind": "usb"}], "calls": [{"line": 0, "at": 1, "audio": ")" +
                std::string(5000, 'a') + "\"}]}");
  WriteFile(dir.File("diraudio.json"),
            R"({"devices": [{"kind": "usb"}], "calls": [{"line": 0, "at": 1, "audio": "sub"}]})");
  WriteFile(dir.File("mixed.json"),
            R"({"devices": [{"kind": "usb", "lines": 4}, {"kind": "zq5810"}],
    "calls": [{"device": 1, "line": 2, "at": 1}]})");
  WriteFile(dir.File("pciplug.json"), R"({"devices": [{"kind": "adc", "class": 131}],
    "events": [{"at": 5, "plug": {"kind": "usb"}}]})");
  WriteFile(dir.File("file.txt"), "not a directory");
  fs::create_directory(dir.File("sub"));
  fs::create_directory(dir.File("taken"));
  WriteFile(dir.File("taken/notes.txt"), "mine");
  fs::create_symlink("/dev/zero", dir.File("zero.json"));

  const BadInput cases[] = {
      {"run sub", 2, "quelltap run: sub: cannot read the file: Is a directory"},
      {"run absent.json", 2, "absent.json: cannot read the file: No such file or directory"},
      {"run zero.json", 2, "zero.json: cannot read the file: larger than 16 MiB"},
      {"run overflow.json", 2,
       "overflow.json: invalid JSON at line 2, column 16: number overflow parsing '1e400'"},
      {"run long.json", 2,
       "long.json: devices[0].kind: expected \"usb\", \"zq5810\" or \"adc\", found"},
      {"run longkey.json", 2, "longkey.json: kkkkkkkkkk"},
      {"run longaudio.json", 2, "longaudio.json: calls[0].audio: audio file \"aaaa"},
      {"run diraudio.json", 2, "is not a regular file"},
      {"run mixed.json", 2,
       "mixed.json: devices[1]: the library never starts this zq5810 card: it takes up PCI cards "
       "only when no USB box answers"},
      {"run pciplug.json", 2,
       "pciplug.json: events: the usb box plugged in at 5 s is never taken up"},
      {"run good.json --speed nan", 2, "--speed"},
      {"run good.json --speed inf", 2, "--speed"},
      {"run good.json --speed -nan", 2, "--speed"},
      {"run good.json --speed 1e400", 2, "--speed"},
      {"run good.json --speed -1", 2, "--speed"},
      {"demo --speed NaN", 2, "--speed"},
      {"run good.json --out file.txt", 2, "file.txt is not a directory"},
      {"run good.json --out taken", 2, "taken is not empty"},
      {"demo --out taken", 2, "taken is not empty"},
      {"run good.json --out ''", 2, "--out needs a directory"},
      {"run", 2, "scenario"},
      {"run good.json --" + std::string(20000, 'z'), 2, "not expected: --zzzz"},
      {"run good.json --speed " + std::string(20000, '9'), 2, "--speed"},
  };
  const auto before = Snapshot(dir.path());
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    const Result r = Quelltap(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 500);
    // One line, in the form every command uses.
    const std::string command = c.args.substr(0, c.args.find(' '));
    EXPECT_EQ(r.err.rfind("quelltap " + command + ": ", 0), 0u) << r.err.substr(0, 500);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 500);
    // Long texts from the file are cut.
    EXPECT_LT(r.err.size(), 600u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(dir.path()), before) << "files changed";
  }
}

// What no command foresees ends as a failure with a message, not an abort:
// here the memory runs out while a large scenario is parsed.
TEST(Commands, ReportAnUnforeseenFailureWithoutAborting) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more memory than the limit";
#endif
  ScopedTempDir dir;
  const std::string limit = "ulimit -v 200000;";
  if (Quelltap("--version", limit).code != 0) GTEST_SKIP() << "the command needs more memory";
  std::string text = R"({"devices": [{"kind": "usb"}], "calls": [[])";
  for (int i = 0; i < 4000000; ++i) text += ",[]";
  WriteFile(dir.File("huge.json"), text + "]}");
  const Result r = Quelltap("run huge.json --out out", limit);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, "quelltap run: failed: std::bad_alloc\n");
  EXPECT_FALSE(fs::exists(dir.File("out")));
}

// Root reads everything: the file is made unreadable for another user.
TEST(Commands, RefuseAnUnreadableScenarioOrAudioFile) {
  ScopedTempDir dir;
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot run as another user here";
  }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  WriteFile(dir.File("secret.json"), kOneCall);
  WriteLineWav(dir.File("secret.wav"), std::vector<int16_t>(8000, 1000));
  WriteFile(dir.File("audio.json"), R"({"devices": [{"kind": "usb"}],
    "calls": [{"line": 0, "at": 1, "audio": "secret.wav"}]})");
  fs::permissions(dir.File("secret.json"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir.File("secret.wav"), fs::perms::owner_read | fs::perms::owner_write);
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  const auto before = Snapshot(dir.path());
  Result r = Quelltap("run secret.json --speed 0 --out out", as_nobody);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("secret.json: cannot read the file: Permission denied"), std::string::npos)
      << r.err;
  r = Quelltap("run audio.json --speed 0 --out out", as_nobody);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("secret.wav\": Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A full disk (a 16 KiB tmpfs that the one recording fills): the record file
// holds only the start of the call and is kept, no WAV file is made, the entry
// cannot be logged, and the run says so and fails instead of listing a broken
// WAV file.
TEST(RunCommand, ReportsAFullDiskAsAFailure) {
  ScopedTempDir dir;
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  WriteFile(dir.File("s.json"), R"({"devices": [{"kind": "usb", "lines": 2}],
    "calls": [{"line": 1, "at": 0.2, "rings": 1, "talk": 10.24}]})");
  fs::create_directory(dir.File("out"));
  // What is on the disk is copied out before the private mount goes.
  WriteFile(dir.File("full.sh"),
            "mount -t tmpfs -o size=16k tmpfs out || exit 99\n'" + kTool +
                "' run s.json --speed 0 --no-table --out out >cmd.out 2>cmd.err\n"
                "echo $? >code\nls out >listing\ncat out/calls.jsonl >calls\n");
  const int status = std::system("unshare -m sh full.sh");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot mount a tmpfs";
  const std::string out = ReadFile("cmd.out"), err = ReadFile("cmd.err");
  EXPECT_EQ(ReadFile("code"), "1\n") << out << err;
  EXPECT_NE(out.find("call reached the disk: No space left on device; kept call-001-line01.rec"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 call(s): 0 recorded, 0 dropped as silent, 0 missed, 1 not saved in full"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("1 recording(s) not saved in full; cannot write out/calls.jsonl: No space "
                     "left on device"),
            std::string::npos)
      << err;
  // No broken WAV file is left.
  EXPECT_EQ(ReadFile("listing"), "call-001-line01.rec\ncalls.jsonl\nlibrary.log\n");
}

TEST(RunCommand, NeverOverwritesAnEarlierRun) {
  ScopedTempDir dir;
  WriteFile(dir.File("s.json"), kOneCall);
  ASSERT_EQ(Quelltap("run s.json --speed 0 --out out").code, 0);
  const auto first = Snapshot(dir.File("out"));
  ASSERT_TRUE(first.count("call-001-line01.wav")) << ReadFile("cmd.out");
  // A second run, and the demo, into the same directory are refused.
  for (const char* again : {"run s.json --speed 0 --out out", "demo --speed 0 --out out"}) {
    const Result r = Quelltap(again);
    EXPECT_EQ(r.code, 2) << again;
    EXPECT_NE(r.err.find("out is not empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--append"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir.File("out")), first) << again;
  }
  // Appended: the earlier files stay as they were, the log grows, the new
  // call gets the next number.
  const Result r = Quelltap("run s.json --speed 0 --out out --append");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto second = Snapshot(dir.File("out"));
  for (const auto& [name, bytes] : first) {
    if (name == "calls.jsonl" || name == "library.log") {
      EXPECT_EQ(second.at(name).rfind(bytes, 0), 0u)
          << name << " does not begin with the first run";
    } else {
      EXPECT_EQ(second.at(name), bytes) << name;
    }
  }
  const std::vector<Json> entries = JsonLines(second.at("calls.jsonl"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["call"], 1);
  EXPECT_EQ(entries[1]["call"], 2);
  EXPECT_EQ(entries[1]["wav"], "call-002-line01.wav");
  EXPECT_EQ(entries[1]["digits"], "4");
  EXPECT_TRUE(second.count("call-002-line01.wav"));
  // The --help says so.
  const Result help = Quelltap("run --help");
  EXPECT_NE(help.out.find("--append"), std::string::npos);
}

// ---- detect ----

std::vector<int16_t> Silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * 8000), 0);
}

void Append(std::vector<int16_t>& to, const std::vector<int16_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<Json> Detect(const ScopedTempDir& dir, const std::vector<int16_t>& samples,
                         const std::string& options) {
  WriteLineWav(dir.File("in.wav"), samples);
  const Result r = Quelltap("detect in.wav " + options);
  EXPECT_EQ(r.code, 0) << r.err;
  return JsonLines(r.out);
}

std::string Digits(const std::vector<Json>& lines) {
  std::string out;
  double last = -1;
  for (const Json& l : lines) {
    if (!l.contains("digit")) continue;
    out += l["digit"].get<std::string>();
    EXPECT_GE(l["t"].get<double>(), last);
    last = l["t"].get<double>();
  }
  return out;
}

std::vector<Json> CallerIds(const std::vector<Json>& lines) {
  std::vector<Json> out;
  for (const Json& l : lines) {
    if (l.contains("cid")) out.push_back(l["cid"]);
  }
  return out;
}

TEST(DetectCommand, PrintsExactlyTheKeysSent) {
  ScopedTempDir dir;
  const std::string keys = "0123456789*#";
  std::vector<int16_t> s = Silence(0.5);
  Append(s, DtmfSamples(keys));
  Append(s, Silence(0.5));
  Append(s, DtmfSamples("77"));
  const std::vector<Json> lines = Detect(dir, s, "--hook off");
  EXPECT_EQ(Digits(lines), keys + "77");
  EXPECT_TRUE(CallerIds(lines).empty());
  // Times are seconds from the start of the file.
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(lines.front()["t"].get<double>(), 0.5);
  EXPECT_LT(lines.back()["t"].get<double>(), static_cast<double>(s.size()) / 8000 + 0.2);
}

TEST(DetectCommand, ReadsAlawFiles) {
  ScopedTempDir dir;
  std::vector<int16_t> s = Silence(0.3);
  Append(s, DtmfSamples("159#"));
  WriteLineWav(dir.File("pcm.wav"), s);
  ASSERT_EQ(
      std::system(("sox " + dir.File("pcm.wav") + " -e a-law " + dir.File("alaw.wav")).c_str()), 0);
  const Result r = Quelltap("detect alaw.wav");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Digits(JsonLines(r.out)), "159#");
}

struct CidCase {
  CidFormat format;
  CidTones tones;
};

class DetectCallerId : public ::testing::TestWithParam<CidCase> {};

TEST_P(DetectCallerId, PrintsTheFieldsSent) {
  ScopedTempDir dir;
  CallerId cid;
  cid.format = GetParam().format;
  cid.tones = GetParam().tones;
  cid.date = "12221341";
  cid.number = "5551234";
  if (cid.format == CidFormat::kMdmf) cid.name = "ALICE SMITH";
  std::vector<int16_t> s = Silence(0.5);
  Append(s, CallerIdSamples(cid));
  Append(s, Silence(0.5));
  const std::vector<Json> lines = Detect(dir, s, "--hook on");
  const std::vector<Json> cids = CallerIds(lines);
  ASSERT_EQ(cids.size(), 1u) << ReadFile("cmd.out");
  EXPECT_EQ(cids[0], (Json{{"date", cid.date}, {"number", cid.number}, {"name", cid.name}}));
  EXPECT_EQ(Digits(lines), "");
}

INSTANTIATE_TEST_SUITE_P(BothTonePairs, DetectCallerId,
                         ::testing::Values(CidCase{CidFormat::kSdmf, CidTones::kBell202},
                                           CidCase{CidFormat::kSdmf, CidTones::kV23},
                                           CidCase{CidFormat::kMdmf, CidTones::kBell202},
                                           CidCase{CidFormat::kMdmf, CidTones::kV23}));

TEST(DetectCommand, DecodesACallerNumberSentAsKeys) {
  ScopedTempDir dir;
  std::vector<int16_t> s = Silence(0.5);
  Append(s,
         CallerIdSamples(CallerId{CidFormat::kDtmf, CidTones::kBell202, "", "", "", "D5551234C"}));
  const std::vector<Json> cids = CallerIds(Detect(dir, s, "--hook on"));
  ASSERT_EQ(cids.size(), 1u) << ReadFile("cmd.out");
  EXPECT_EQ(cids[0], (Json{{"date", ""}, {"number", "5551234"}, {"name", ""}}));
}

// Checks the default run, which plays the file into an idle line and a line
// in a call at once: a caller-ID file gives its caller ID from the idle line
// and no key, a key file its keys from the line in a call; every line of
// output says which line it comes from. The same file gives the same
// findings.
TEST(DetectCommand, ReportsCallerIdAndKeysWithoutFlags) {
  ScopedTempDir dir;
  CallerId cid;
  cid.format = CidFormat::kMdmf;
  cid.date = "12221341";
  cid.number = "5551234";
  cid.name = "ALICE SMITH";
  std::vector<int16_t> fsk = Silence(0.5);
  Append(fsk, CallerIdSamples(cid));
  Append(fsk, Silence(0.5));
  std::vector<Json> lines = Detect(dir, fsk, "");
  std::vector<Json> cids = CallerIds(lines);
  ASSERT_EQ(cids.size(), 1u) << ReadFile("cmd.out");
  EXPECT_EQ(cids[0], (Json{{"date", cid.date}, {"number", cid.number}, {"name", cid.name}}));
  EXPECT_EQ(Digits(lines), "");
  for (const Json& l : lines) EXPECT_EQ(l["hook"], "on") << l;
  // What is found does not depend on the run (the times, for now, may).
  auto untimed = [](std::vector<Json> v) {
    for (Json& l : v) l.erase("t");
    return v;
  };
  EXPECT_EQ(untimed(Detect(dir, fsk, "")), untimed(lines));

  std::vector<int16_t> keys = Silence(0.5);
  Append(keys, DtmfSamples("D5551234C"));
  lines = Detect(dir, keys, "");
  EXPECT_EQ(Digits(lines), "5551234") << ReadFile("cmd.out");
  cids = CallerIds(lines);
  ASSERT_EQ(cids.size(), 1u) << ReadFile("cmd.out");  // keys on an idle line: a caller number
  EXPECT_EQ(cids[0], (Json{{"date", ""}, {"number", "5551234"}, {"name", ""}}));
  for (const Json& l : lines) EXPECT_EQ(l["hook"], l.contains("digit") ? "off" : "on") << l;
}

// Checks --cid-standard: a name of 50 characters, which the library's own
// rules drop, is decoded; the library reads the flag's configuration, not
// the current directory's CARD_SET.DAT, and leaves that file and the
// temporary directory as they were.
TEST(DetectCommand, StandardCallerIdFlag) {
  ScopedTempDir dir;
  CallerId cid;
  cid.format = CidFormat::kMdmf;
  cid.tones = CidTones::kV23;
  cid.date = "12221341";
  cid.number = "5551234";
  cid.name = std::string(25, 'A') + std::string(25, 'Z');
  std::vector<int16_t> s = Silence(0.5);
  Append(s, CallerIdSamples(cid));
  Append(s, Silence(0.5));
  const std::string config = "use_cfg=1\ncid_standard_mode=0\n";
  WriteFile(dir.File("CARD_SET.DAT"), config);
  fs::create_directory(dir.File("tmp"));
  const std::string env = "TMPDIR='" + dir.File("tmp") + "'";
  WriteLineWav(dir.File("in.wav"), s);
  Result r = Quelltap("detect in.wav --hook on --cid-standard", env);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Json> cids = CallerIds(JsonLines(r.out));
  ASSERT_EQ(cids.size(), 1u) << r.out;
  EXPECT_EQ(cids[0], (Json{{"date", cid.date}, {"number", cid.number}, {"name", cid.name}}));
  EXPECT_EQ(ReadFile(dir.File("CARD_SET.DAT")), config);
  EXPECT_TRUE(fs::is_empty(dir.File("tmp")));
  WriteFile(dir.File("CARD_SET.DAT"), "use_cfg=1\n");
  r = Quelltap("detect in.wav --hook on", env);
  ASSERT_EQ(r.code, 0) << r.err;
  cids = CallerIds(JsonLines(r.out));
  ASSERT_EQ(cids.size(), 1u) << r.out;
  EXPECT_EQ(cids[0]["name"], "") << "50 characters are too many for the library's own rules";
}

// Checks that a directory or a FIFO given as the file is refused with exit
// 2 and its name, before anything is read or printed.
TEST(DetectCommand, RefusesDirectoriesAndFifos) {
  ScopedTempDir dir;
  fs::create_directory(dir.File("calls"));
  ASSERT_EQ(mkfifo(dir.File("pipe.wav").c_str(), 0600), 0);
  for (const std::string name : {"calls", "pipe.wav"}) {
    SCOPED_TRACE(name);
    const Result r = Quelltap("detect " + name);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("quelltap detect: " + name + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(DetectCommand, RefusesOtherFiles) {
  ScopedTempDir dir;
  WriteLineWav(dir.File("a.wav"), std::vector<int16_t>(800, 1000));
  ASSERT_EQ(std::system(("sox " + dir.File("a.wav") + " -r 16000 " + dir.File("wide.wav")).c_str()),
            0);
  Result r = Quelltap("detect wide.wav");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("16000 Hz"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  WriteFile(dir.File("text.wav"), "not audio");
  r = Quelltap("detect text.wav");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("not a WAV file"), std::string::npos) << r.err;
  EXPECT_EQ(Quelltap("detect a.wav --hook sideways").code, 2);
  EXPECT_EQ(Quelltap("detect").code, 2);
}

}  // namespace
}  // namespace quelltap::simworld
