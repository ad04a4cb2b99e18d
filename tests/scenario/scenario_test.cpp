// Scenario files: what is accepted, and the place every error names.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sim/wav_io.h"
#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

const char* kBox = R"("devices": [{"kind": "usb", "lines": 4}])";

std::string ErrorOf(const std::string& text, const std::string& dir = "") {
  try {
    ParseScenario(text, dir);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Scenario, ReadsTheDocumentedFormat) {
  quelltap::testing::ScopedTempDir dir;
  WriteLineWav(dir.File("speech.wav"), std::vector<int16_t>(800, 100));
  const Scenario s = ParseScenario(R"({
    "devices": [ {"kind": "usb", "lines": 4, "family": 9},
                 {"kind": "zq5810", "lines": 8}, {"kind": "adc", "class": 131} ],
    "calls":   [ {"device": 0, "line": 1, "at": 0.5, "rings": 2,
                  "caller_id": {"format": "mdmf", "tones": "bell202", "date": "12221341",
                                "number": "5551234", "name": "ALICE"},
                  "answer": true, "talk": 8.0, "audio": "speech.wav",
                  "dtmf": "123#", "dtmf_at": 2.0},
                 {"device": 1, "line": 7, "at": 0.25, "rings": 3, "answer": false,
                  "caller_id": {"format": "dtmf", "digits": "D5551234C"}} ],
    "events":  [ {"at": 15.0, "plug": {"kind": "usb", "lines": 4}}, {"at": 12.0, "unplug": 0} ] })",
                                   dir.path());
  ASSERT_EQ(s.devices.size(), 3u);
  EXPECT_EQ(s.devices[1].kind, DeviceKind::kZq5810);
  EXPECT_EQ(s.devices[2].card_class, 131u);
  EXPECT_EQ(s.devices[2].lines, 8u);
  ASSERT_EQ(s.calls.size(), 2u);
  // Calls are kept in time order.
  EXPECT_EQ(s.calls[0].device, 1u);
  EXPECT_FALSE(s.calls[0].answer);
  EXPECT_EQ(s.calls[0].caller_id->digits, "D5551234C");
  const CallPlan& c = s.calls[1];
  EXPECT_EQ(c.line, 1u);
  EXPECT_EQ(c.caller_id->format, CidFormat::kMdmf);
  EXPECT_EQ(c.caller_id->name, "ALICE");
  EXPECT_EQ(c.audio, AudioKind::kFile);
  EXPECT_EQ(c.audio_file, dir.File("speech.wav"));
  EXPECT_EQ(c.dtmf, "123#");
  // 2 s ring, 4 s pause, 2 s ring, lifted 1 s later.
  EXPECT_DOUBLE_EQ(c.AnswerOffset(), 9.0);
  EXPECT_DOUBLE_EQ(c.EndOffset(), 17.0);
  EXPECT_DOUBLE_EQ(s.calls[0].EndOffset(), 14.0);
  // Events in time order; the plugged box is device 3.
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_FALSE(s.events[0].plug);
  EXPECT_TRUE(s.events[1].plug);
  EXPECT_EQ(s.events[1].device, 3u);
  EXPECT_EQ(s.DeviceCount(), 4u);
}

TEST(Scenario, BuiltInDemoIsValid) {
  const Scenario s = ParseScenario(DemoScenarioJson(), "");
  EXPECT_EQ(s.devices.size(), 1u);
  EXPECT_GE(s.calls.size(), 4u);
}

struct BadCase {
  const char* what;
  std::string text;
  const char* message;  // the start of the error
};

class BadScenario : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScenario, NamesThePlace) {
  EXPECT_EQ(ErrorOf(GetParam().text).rfind(GetParam().message, 0), 0u) << ErrorOf(GetParam().text);
}

std::string WithCall(const std::string& call) {
  return std::string("{") + kBox + R"(, "calls": [)" + call + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadScenario,
    ::testing::Values(
        BadCase{"invalid JSON", "{\"devices\": [\n  {\"kind\": \"usb\",}\n]}",
                "invalid JSON at line 2, column 18"},
        BadCase{"not an object", "[1]", "(top level): expected an object"},
        BadCase{"unknown top key", std::string("{") + kBox + R"(, "cals": []})",
                "cals: unknown key (expected one of: devices, calls, events)"},
        BadCase{"unknown call key", WithCall(R"({"line": 0, "at": 1, "colour": "red"})"),
                "calls[0].colour: unknown key"},
        BadCase{"line 16 on a 4-line box", WithCall(R"({"line": 16, "at": 1})"),
                "calls[0].line: line 16 does not exist on device 0 (4 lines: 0..3)"},
        BadCase{"negative time", WithCall(R"({"line": 0, "at": -1})"),
                "calls[0].at: expected a time >= 0 seconds, found -1"},
        BadCase{"zero talk", WithCall(R"({"line": 0, "at": 1, "talk": 0})"),
                "calls[0].talk: expected a time > 0 seconds"},
        BadCase{"time as text", WithCall(R"({"line": 0, "at": "soon"})"),
                "calls[0].at: expected a time in seconds, found a string"},
        BadCase{"missing line", WithCall(R"({"at": 1})"), "calls[0]: missing key \"line\""},
        BadCase{"no such device", WithCall(R"({"device": 1, "line": 0, "at": 1})"),
                "calls[0].device: expected a whole number 0..0, found 1"},
        BadCase{"bad usb line count", R"({"devices": [{"kind": "usb", "lines": 3}]})",
                "devices[0].lines: a usb box has 1, 2, 4, 8 or 16 lines, found 3"},
        BadCase{"unusable adc class", R"({"devices": [{"kind": "adc", "class": 134}]})",
                "devices[0].class: expected an ADC card class"},
        BadCase{"bad kind", R"({"devices": [{"kind": "isdn"}]})",
                "devices[0].kind: expected \"usb\", \"zq5810\" or \"adc\""},
        BadCase{
            "bad format",
            WithCall(R"({"line": 0, "at": 1, "caller_id": {"format": "fax", "date": "12345678"}})"),
            "calls[0].caller_id.format: expected \"sdmf\", \"mdmf\" or \"dtmf\""},
        BadCase{
            "bad tones",
            WithCall(
                R"({"line": 0, "at": 1, "caller_id": {"format": "mdmf", "tones": "v21", "date": "12345678"}})"),
            "calls[0].caller_id.tones: expected \"bell202\" or \"v23\""},
        BadCase{
            "short date",
            WithCall(
                R"({"line": 0, "at": 1, "caller_id": {"format": "sdmf", "date": "1234", "number": "1"}})"),
            "calls[0].caller_id.date: expected 8 digits MMDDhhmm"},
        BadCase{
            "name in sdmf",
            WithCall(
                R"({"line": 0, "at": 1, "caller_id": {"format": "sdmf", "date": "12345678", "number": "1", "name": "X"}})"),
            "calls[0].caller_id.name: a single data message (\"sdmf\") carries no name"},
        BadCase{
            "caller id with one ring",
            WithCall(
                R"({"line": 0, "at": 1, "rings": 1, "caller_id": {"format": "dtmf", "digits": "D1C"}})"),
            "calls[0].rings: caller ID is sent between the first and the second ring"},
        BadCase{"bad key", WithCall(R"({"line": 0, "at": 1, "dtmf": "12x"})"),
                "calls[0].dtmf: expected up to 64 DTMF keys"},
        BadCase{"keys after the hang-up",
                WithCall(R"({"line": 0, "at": 1, "talk": 2, "dtmf": "1", "dtmf_at": 3})"),
                "calls[0].dtmf_at: the keys must be sent before the hang-up"},
        BadCase{"talk on an unanswered call",
                WithCall(R"({"line": 0, "at": 1, "answer": false, "talk": 3})"),
                "calls[0].talk: the call is not answered"},
        BadCase{"overlapping calls", WithCall(R"({"line": 2, "at": 1}, {"line": 2, "at": 5})"),
                "calls[1]: overlaps calls[0] on device 0 line 2"},
        BadCase{"unplug of an absent box",
                std::string("{") + kBox +
                    R"(, "events": [{"at": 1, "unplug": 0}, {"at": 2, "unplug": 0}]})",
                "events[1].unplug: device 0 is not plugged in"},
        BadCase{
            "call before its box is plugged in",
            std::string("{") + kBox +
                R"(, "events": [{"at": 5, "plug": {"kind": "usb"}}], "calls": [{"device": 1, "line": 0, "at": 5.5}]})",
            "calls[0].at: device 1 is plugged in only at 5 s"},
        BadCase{"call after its box is unplugged",
                std::string("{") + kBox +
                    R"(, "events": [{"at": 5, "unplug": 0}], "calls": [{"line": 0, "at": 6}]})",
                "calls[0].at: device 0 is unplugged at 5 s"},
        BadCase{"number out of range", "{\"devices\": [{\"kind\": \"usb\",\n  \"lines\": 1e400}]}",
                "invalid JSON at line 2, column 16: number overflow parsing '1e400'"},
        BadCase{"time out of range", WithCall(R"({"line": 0, "at": -1e999})"),
                "invalid JSON at line 1, column"},
        BadCase{"plug and unplug at once",
                std::string("{") + kBox +
                    R"(, "events": [{"at": 1, "unplug": 0, "plug": {"kind": "usb"}}]})",
                "events[0]: expected exactly one of \"plug\" and \"unplug\""}),
    [](const ::testing::TestParamInfo<BadCase>& param) {
      std::string name;
      for (const char* p = param.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// A value from the file is shown in a message only up to a length.
TEST(Scenario, CutsLongTextsInMessages) {
  const std::string long_kind = "{\"devices\": [{\"kind\": \"" + std::string(5000, 'x') + "\"}]}";
  const std::string error = ErrorOf(long_kind);
  EXPECT_EQ(error.rfind("devices[0].kind: expected \"usb\", \"zq5810\" or \"adc\", found \"xxx", 0),
            0u)
      << error.substr(0, 200);
  EXPECT_LT(error.size(), 200u);
  EXPECT_EQ(error.substr(error.size() - 3), "...");
  // Not inside a UTF-8 character: 'é' is two bytes.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  const std::string key_error = ErrorOf("{\"" + accents + "\": 1}");
  EXPECT_LT(key_error.size(), 120u);
  const size_t cut = key_error.find("...");
  ASSERT_NE(cut, std::string::npos) << key_error;
  EXPECT_EQ(cut % 2, 0u) << key_error;
  EXPECT_EQ(key_error.substr(0, 4), "\xC3\xA9\xC3\xA9");
}

TEST(Scenario, MissingAudioFileIsNamed) {
  quelltap::testing::ScopedTempDir dir;
  const std::string error =
      ErrorOf(WithCall(R"({"line": 0, "at": 1, "audio": "hello.wav"})"), dir.path());
  EXPECT_EQ(error, "calls[0].audio: audio file \"" + dir.File("hello.wav") + "\" not found");
}

TEST(Scenario, LoadNamesTheFile) {
  quelltap::testing::ScopedTempDir dir;
  quelltap::testing::WriteFile(dir.File("bad.json"), WithCall(R"({"line": 9, "at": 1})"));
  try {
    LoadScenario(dir.File("bad.json"));
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(dir.File("bad.json") + ": calls[0].line: line 9", 0), 0u)
        << e.what();
  }
  EXPECT_THROW(LoadScenario(dir.File("absent.json")), ScenarioError);
  // A directory opens but cannot be read.
  try {
    LoadScenario(dir.path());
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), dir.path() + ": cannot read the file: Is a directory");
  }
}

}  // namespace
}  // namespace quelltap::simworld
