// The scenario format's documentation agrees with its loader: every example
// of docs/scenarios.md, examples/ and the demo's scenario meets
// docs/scenario.schema.json (checked by python3-jsonschema, a validator of
// its own) and loads; wrong scenarios are refused by both; edge cases
// accepted by one are accepted by the other.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "sim/wav_io.h"
#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

const std::string kSource = QUELLTAP_TEST_DATA "/../..";
const std::string kSchema = kSource + "/docs/scenario.schema.json";
const std::string kValidator = kSource + "/tests/scenario/validate_schema.py";

struct Named {
  std::string name;
  std::string text;
};

// The schema's verdict on each text, by name: "ok" or "invalid: ...".
std::map<std::string, std::string> SchemaVerdicts(const std::vector<Named>& texts) {
  ScopedTempDir dir;
  std::string args;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string file = "s" + std::to_string(i) + ".json";
    WriteFile(dir.File(file), texts[i].text);
    args += " " + file;
  }
  const std::string command = "python3 '" + kValidator + "' '" + kSchema + "'" + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = p != nullptr ? pclose(p) : -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "validator failed:\n" << out;
  std::map<std::string, std::string> verdicts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string file = line.substr(0, colon);
    const size_t index = std::stoul(file.substr(1));
    if (index < texts.size()) verdicts[texts[index].name] = line.substr(colon + 2);
  }
  EXPECT_EQ(verdicts.size(), texts.size()) << out;
  return verdicts;
}

// The loader's verdict, with the audio files a text names made in `dir`.
std::string LoaderVerdict(const std::string& text, const ScopedTempDir& dir) {
  try {
    const Json j = Json::parse(text);
    if (j.is_object() && j.contains("calls") && j["calls"].is_array()) {
      for (const Json& c : j["calls"]) {
        if (c.is_object() && c.contains("audio") && c["audio"].is_string() &&
            fs::path(c["audio"].get<std::string>()).is_relative()) {
          WriteLineWav(dir.File(c["audio"].get<std::string>()), std::vector<int16_t>(800, 1000));
        }
      }
    }
  } catch (const Json::exception&) {
  }
  try {
    ParseScenario(text, dir.path());
  } catch (const ScenarioError& e) {
    return std::string("refused: ") + e.what();
  }
  return "ok";
}

// Every ```json block of the page.
std::vector<Named> DocExamples() {
  const std::string page = ReadFile(kSource + "/docs/scenarios.md");
  std::vector<Named> examples;
  size_t at = 0;
  while ((at = page.find("```json\n", at)) != std::string::npos) {
    const size_t start = at + 8;
    const size_t end = page.find("```", start);
    if (end == std::string::npos) break;
    examples.push_back({"docs/scenarios.md example " + std::to_string(examples.size() + 1),
                        page.substr(start, end - start)});
    at = end + 3;
  }
  return examples;
}

std::vector<Named> AllExamples() {
  std::vector<Named> all = DocExamples();
  for (const auto& entry : fs::directory_iterator(kSource + "/examples")) {
    if (entry.path().extension() == ".json") {
      all.push_back({"examples/" + entry.path().filename().string(), ReadFile(entry.path())});
    }
  }
  all.push_back({"the demo's scenario", DemoScenarioJson()});
  return all;
}

TEST(ScenarioSchema, EveryExampleMeetsTheSchemaAndLoads) {
  const std::vector<Named> examples = AllExamples();
  ASSERT_GE(DocExamples().size(), 5u) << "the page's examples were not found";
  const auto verdicts = SchemaVerdicts(examples);
  for (const Named& e : examples) {
    ScopedTempDir dir;
    EXPECT_EQ(verdicts.at(e.name), "ok") << e.name;
    EXPECT_EQ(LoaderVerdict(e.text, dir), "ok") << e.name;
  }
}

const char* kBox = R"("devices": [{"kind": "usb", "lines": 4}])";
std::string WithCall(const std::string& call) {
  return std::string("{") + kBox + R"(, "calls": [)" + call + "]}";
}
std::string WithCallerId(const std::string& cid) {
  return WithCall(R"({"line": 0, "at": 1, "caller_id": )" + cid + "}");
}
std::string WithEvent(const std::string& event) {
  return std::string("{") + kBox + R"(, "events": [)" + event + "]}";
}

// Wrong on one key alone: the schema and the loader both refuse each.
TEST(ScenarioSchema, WrongScenariosAreRefusedByBoth) {
  const std::vector<Named> wrong = {
      {"not an object", "[1]"},
      {"no devices", "{}"},
      {"empty devices", R"({"devices": []})"},
      {"17 devices", R"({"devices": [)" + [] {
         std::string d;
         for (int i = 0; i < 17; ++i) d += std::string(i ? "," : "") + R"({"kind": "usb"})";
         return d;
       }() + "]}"},
      {"unknown top key", std::string("{") + kBox + R"(, "cals": []})"},
      {"bad kind", R"({"devices": [{"kind": "isdn"}]})"},
      {"device without kind", R"({"devices": [{"lines": 4}]})"},
      {"usb with 3 lines", R"({"devices": [{"kind": "usb", "lines": 3}]})"},
      {"usb with 2.5 lines", R"({"devices": [{"kind": "usb", "lines": 2.5}]})"},
      {"usb family 16", R"({"devices": [{"kind": "usb", "family": 16}]})"},
      {"usb with a class", R"({"devices": [{"kind": "usb", "class": 131}]})"},
      {"zq5810 with 2 lines", R"({"devices": [{"kind": "zq5810", "lines": 2}]})"},
      {"zq5810 with a family", R"({"devices": [{"kind": "zq5810", "family": 9}]})"},
      {"adc without class", R"({"devices": [{"kind": "adc"}]})"},
      {"adc class 134", R"({"devices": [{"kind": "adc", "class": 134}]})"},
      {"adc with lines", R"({"devices": [{"kind": "adc", "class": 131, "lines": 8}]})"},
      {"call not an object", WithCall("3")},
      {"unknown call key", WithCall(R"({"line": 0, "at": 1, "colour": "red"})")},
      {"missing line", WithCall(R"({"at": 1})")},
      {"missing at", WithCall(R"({"line": 0})")},
      {"line 16", WithCall(R"({"line": 16, "at": 1})")},
      {"negative line", WithCall(R"({"line": -1, "at": 1})")},
      {"line as text", WithCall(R"({"line": "0", "at": 1})")},
      {"negative device", WithCall(R"({"device": -1, "line": 0, "at": 1})")},
      {"negative time", WithCall(R"({"line": 0, "at": -1})")},
      {"time past a day", WithCall(R"({"line": 0, "at": 86401})")},
      {"time as text", WithCall(R"({"line": 0, "at": "soon"})")},
      {"zero talk", WithCall(R"({"line": 0, "at": 1, "talk": 0})")},
      {"zero ring_on", WithCall(R"({"line": 0, "at": 1, "ring_on": 0})")},
      {"zero ring_off", WithCall(R"({"line": 0, "at": 1, "ring_off": 0})")},
      {"zero rings", WithCall(R"({"line": 0, "at": 1, "rings": 0})")},
      {"101 rings", WithCall(R"({"line": 0, "at": 1, "rings": 101})")},
      {"answer as text", WithCall(R"({"line": 0, "at": 1, "answer": "yes"})")},
      {"audio as a number", WithCall(R"({"line": 0, "at": 1, "audio": 3})")},
      {"bad key", WithCall(R"({"line": 0, "at": 1, "dtmf": "12x"})")},
      {"lower-case key", WithCall(R"({"line": 0, "at": 1, "dtmf": "a"})")},
      {"65 keys", WithCall(R"({"line": 0, "at": 1, "talk": 20, "dtmf": ")" + std::string(65, '1') + "\"}")},
      {"negative dtmf_at", WithCall(R"({"line": 0, "at": 1, "dtmf": "1", "dtmf_at": -1})")},
      {"talk on an unanswered call", WithCall(R"({"line": 0, "at": 1, "answer": false, "talk": 3})")},
      {"audio on an unanswered call", WithCall(R"({"line": 0, "at": 1, "answer": false, "audio": null})")},
      {"keys on an unanswered call", WithCall(R"({"line": 0, "at": 1, "answer": false, "dtmf": "1"})")},
      {"caller id with one ring",
       WithCall(R"({"line": 0, "at": 1, "rings": 1, "caller_id": {"format": "dtmf", "digits": "D1C"}})")},
      {"caller id not an object", WithCallerId(R"("5551234")")},
      {"caller id without format", WithCallerId(R"({"date": "12345678", "number": "1"})")},
      {"bad format", WithCallerId(R"({"format": "fax", "date": "12345678"})")},
      {"bad tones", WithCallerId(R"({"format": "mdmf", "tones": "v21", "date": "12345678"})")},
      {"short date", WithCallerId(R"({"format": "sdmf", "date": "1234", "number": "1"})")},
      {"date with letters", WithCallerId(R"({"format": "mdmf", "date": "1234567a"})")},
      {"mdmf without date", WithCallerId(R"({"format": "mdmf", "number": "1"})")},
      {"sdmf without number", WithCallerId(R"({"format": "sdmf", "date": "12345678"})")},
      {"sdmf with empty number", WithCallerId(R"({"format": "sdmf", "date": "12345678", "number": ""})")},
      {"name in sdmf", WithCallerId(R"({"format": "sdmf", "date": "12345678", "number": "1", "name": "X"})")},
      {"32-character name",
       WithCallerId(R"({"format": "mdmf", "date": "12345678", "name": ")" + std::string(32, 'N') + "\"}")},
      {"number with a control character",
       WithCallerId(R"({"format": "mdmf", "date": "12345678", "number": "1\t2"})")},
      {"non-ASCII name", WithCallerId(R"({"format": "mdmf", "date": "12345678", "name": "J\u00f6rg"})")},
      {"digits in mdmf", WithCallerId(R"({"format": "mdmf", "date": "12345678", "digits": "1"})")},
      {"dtmf without digits", WithCallerId(R"({"format": "dtmf"})")},
      {"dtmf with a date", WithCallerId(R"({"format": "dtmf", "digits": "D1C", "date": "12345678"})")},
      {"dtmf with tones", WithCallerId(R"({"format": "dtmf", "digits": "D1C", "tones": "v23"})")},
      {"33 digits", WithCallerId(R"({"format": "dtmf", "digits": ")" + std::string(33, '5') + "\"}")},
      {"unknown caller id key", WithCallerId(R"({"format": "mdmf", "date": "12345678", "city": "X"})")},
      {"event not an object", WithEvent("1")},
      {"event without at", WithEvent(R"({"unplug": 0})")},
      {"event with neither", WithEvent(R"({"at": 1})")},
      {"plug and unplug at once", WithEvent(R"({"at": 1, "unplug": 0, "plug": {"kind": "usb"}})")},
      {"plugged pci card", WithEvent(R"({"at": 1, "plug": {"kind": "zq5810"}})")},
      {"plugged box with 3 lines", WithEvent(R"({"at": 1, "plug": {"kind": "usb", "lines": 3}})")},
      {"unplug as text", WithEvent(R"({"at": 1, "unplug": "0"})")},
      {"unknown event key", WithEvent(R"({"at": 1, "unplug": 0, "why": "x"})")},
  };
  const auto verdicts = SchemaVerdicts(wrong);
  for (const Named& w : wrong) {
    ScopedTempDir dir;
    EXPECT_TRUE(verdicts.at(w.name).rfind("invalid: ", 0) == 0)
        << w.name << ": the schema accepts it\n" << w.text;
    EXPECT_TRUE(LoaderVerdict(w.text, dir).rfind("refused: ", 0) == 0)
        << w.name << ": the loader accepts it\n" << w.text;
  }
}

// At the edges of the ranges, and in the forms JSON allows: both accept.
TEST(ScenarioSchema, EdgeCasesAreAcceptedByBoth) {
  const std::vector<Named> right = {
      {"whole numbers as decimals", R"({"devices": [{"kind": "usb", "lines": 4.0, "family": 15.0}],
          "calls": [{"device": 0.0, "line": 3.0, "at": 0, "rings": 100.0}]})"},
      {"one-line box", R"({"devices": [{"kind": "usb", "lines": 1}], "calls": [{"line": 0, "at": 0}]})"},
      {"16-line box, last line", R"({"devices": [{"kind": "usb", "lines": 16}], "calls": [{"line": 15, "at": 1}]})"},
      {"each adc class", R"({"devices": [{"kind": "adc", "class": 67}, {"kind": "adc", "class": 68},
          {"kind": "adc", "class": 69}, {"kind": "adc", "class": 129}, {"kind": "adc", "class": 130},
          {"kind": "adc", "class": 131}, {"kind": "adc", "class": 132}, {"kind": "adc", "class": 133}]})"},
      {"zq5810 default lines", R"({"devices": [{"kind": "zq5810"}], "calls": [{"line": 3, "at": 1}]})"},
      {"a day's end", R"({"devices": [{"kind": "usb"}], "calls": [{"line": 0, "at": 86400}]})"},
      {"no calls, empty lists", R"({"devices": [{"kind": "usb"}], "calls": [], "events": []})"},
      {"one ring, no caller id", WithCall(R"({"line": 0, "at": 1, "rings": 1})")},
      {"unanswered with caller id",
       WithCall(R"({"line": 0, "at": 1, "answer": false, "caller_id": {"format": "sdmf", "date": "00000000", "number": "1"}})")},
      {"mdmf with date only", WithCallerId(R"({"format": "mdmf", "date": "12312359"})")},
      {"31-character printable name",
       WithCallerId(R"({"format": "mdmf", "date": "12345678", "name": ")" + std::string(31, '~') + "\"}")},
      {"every key", WithCall(R"({"line": 0, "at": 1, "talk": 20, "dtmf": "0123456789ABCD*#", "dtmf_at": 0})")},
      {"64 keys", WithCall(R"({"line": 0, "at": 1, "talk": 20, "dtmf": ")" + std::string(64, '#') + "\"}")},
      {"empty keys", WithCall(R"({"line": 0, "at": 1, "dtmf": ""})")},
      {"silence", WithCall(R"({"line": 0, "at": 1, "audio": null})")},
      {"32 digits", WithCallerId(R"({"format": "dtmf", "digits": ")" + std::string(32, '*') + "\"}")},
      {"plug and unplug", R"({"devices": [{"kind": "usb"}], "events": [{"at": 2, "plug": {"kind": "usb", "lines": 16, "family": 0}},
          {"at": 5.5, "unplug": 1}, {"at": 6, "unplug": 0}]})"},
  };
  const auto verdicts = SchemaVerdicts(right);
  for (const Named& r : right) {
    ScopedTempDir dir;
    EXPECT_EQ(verdicts.at(r.name), "ok") << r.name << "\n" << r.text;
    EXPECT_EQ(LoaderVerdict(r.text, dir), "ok") << r.name << "\n" << r.text;
  }
}

// What only the loader can check: the schema lets these pass (they meet
// every key's rules), the loader refuses them, as docs/scenarios.md says.
TEST(ScenarioSchema, ChecksAcrossKeysAreTheLoaders) {
  const std::vector<Named> across = {
      {"line beyond the device", WithCall(R"({"line": 4, "at": 1})")},
      {"no such device", WithCall(R"({"device": 1, "line": 0, "at": 1})")},
      {"overlapping calls", WithCall(R"({"line": 2, "at": 1}, {"line": 2, "at": 5})")},
      {"keys after the hang-up", WithCall(R"({"line": 0, "at": 1, "talk": 2, "dtmf": "1", "dtmf_at": 3})")},
      {"missing audio file",
       std::string("{") + kBox + R"(, "calls": [{"line": 0, "at": 1, "audio": "/nonexistent/a.wav"}]})"},
      {"unplug of an absent box", WithEvent(R"({"at": 1, "unplug": 3})")},
      {"call after its box is unplugged",
       std::string("{") + kBox + R"(, "events": [{"at": 5, "unplug": 0}], "calls": [{"line": 0, "at": 6}]})"},
  };
  const auto verdicts = SchemaVerdicts(across);
  for (const Named& a : across) {
    ScopedTempDir dir;
    EXPECT_EQ(verdicts.at(a.name), "ok") << a.name;
    EXPECT_TRUE(LoaderVerdict(a.text, dir).rfind("refused: ", 0) == 0) << a.name;
  }
}

}  // namespace
}  // namespace quelltap::simworld
