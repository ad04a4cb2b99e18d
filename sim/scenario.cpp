#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "sim/wav_io.h"

namespace quelltap::simworld {
namespace {

using Json = nlohmann::json;

// Scenario files are a few kilobytes; anything this large is another file.
constexpr size_t kMaxFileBytes = size_t{16} << 20;
// Calls longer than a day are a typing error, not a scenario.
constexpr double kMaxSeconds = 86400.0;
// Rings up to which the handset is lifted one second after the last ring.
constexpr double kAnswerDelay = 1.0;

std::string Sec(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Text from the file as an error message shows it: long texts are cut (at
// a character boundary), so one bad value cannot flood the terminal.
constexpr size_t kShownBytes = 60;
std::string Cut(const std::string& text, size_t max = kShownBytes) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}
std::string Shown(const Json& v) { return Cut(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }

std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }
std::string Member(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}

const char* TypeName(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "true/false";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

[[noreturn]] void Fail(const std::string& path, const std::string& message) {
  throw ScenarioError(path, message);
}

void Expect(bool ok, const std::string& path, const std::string& expected, const Json& v) {
  if (!ok) Fail(path, "expected " + expected + ", found " + TypeName(v));
}

void CheckKeys(const Json& obj, const std::string& path, std::initializer_list<const char*> keys) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (known) continue;
    std::string list;
    for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
    Fail(Member(path, Cut(it.key(), 40).c_str()), "unknown key (expected one of: " + list + ")");
  }
}

const Json& Required(const Json& obj, const std::string& path, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) Fail(path, std::string("missing key \"") + key + "\"");
  return *it;
}

double Seconds(const Json& v, const std::string& path, bool allow_zero) {
  Expect(v.is_number(), path, "a time in seconds", v);
  const double s = v.get<double>();
  if (!std::isfinite(s) || s < 0 || (!allow_zero && s == 0)) {
    Fail(path, std::string("expected a time ") + (allow_zero ? ">= 0" : "> 0") +
                   " seconds, found " + Shown(v));
  }
  if (s > kMaxSeconds) Fail(path, "expected at most 86400 seconds, found " + Shown(v));
  return s;
}

uint32_t Unsigned(const Json& v, const std::string& path, uint32_t lo, uint32_t hi) {
  const bool integral = v.is_number_integer() ||
                        (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>());
  const std::string range = "a whole number " + std::to_string(lo) + ".." + std::to_string(hi);
  Expect(integral, path, range, v);
  const double d = v.get<double>();
  if (d < lo || d > hi) Fail(path, "expected " + range + ", found " + Shown(v));
  return static_cast<uint32_t>(d);
}

std::string Text(const Json& v, const std::string& path) {
  Expect(v.is_string(), path, "a string", v);
  return v.get<std::string>();
}

bool AllOf(const std::string& s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPrintable(char c) { return c >= 0x20 && c < 0x7F; }

DevicePlan ParseDevice(const Json& v, const std::string& path) {
  Expect(v.is_object(), path, "a device object", v);
  const std::string kind = Text(Required(v, path, "kind"), Member(path, "kind"));
  DevicePlan d;
  if (kind == "usb") {
    CheckKeys(v, path, {"kind", "lines", "family"});
    d.kind = DeviceKind::kUsb;
    if (v.contains("lines")) {
      d.lines = Unsigned(v["lines"], Member(path, "lines"), 1, 16);
      if (d.lines != 1 && d.lines != 2 && d.lines != 4 && d.lines != 8 && d.lines != 16) {
        Fail(Member(path, "lines"), "a usb box has 1, 2, 4, 8 or 16 lines, found " +
                                        std::to_string(d.lines));
      }
    }
    if (v.contains("family")) d.family = Unsigned(v["family"], Member(path, "family"), 0, 15);
  } else if (kind == "zq5810") {
    CheckKeys(v, path, {"kind", "lines"});
    d.kind = DeviceKind::kZq5810;
    if (v.contains("lines")) {
      d.lines = Unsigned(v["lines"], Member(path, "lines"), 4, 16);
      if (d.lines != 4 && d.lines != 8 && d.lines != 16) {
        Fail(Member(path, "lines"), "a zq5810 card has 4, 8 or 16 lines, found " +
                                        std::to_string(d.lines));
      }
    }
  } else if (kind == "adc") {
    CheckKeys(v, path, {"kind", "class"});
    d.kind = DeviceKind::kAdc;
    d.card_class = Unsigned(Required(v, path, "class"), Member(path, "class"), 0, 255);
    // The card class gives the line count.
    switch (d.card_class) {
      case 0x45: case 0x85: d.lines = 4; break;
      case 0x43: case 0x81: case 0x83: d.lines = 8; break;
      case 0x44: case 0x82: case 0x84: d.lines = 16; break;
      default:
        Fail(Member(path, "class"), "expected an ADC card class 67, 68, 69 or 129..133 "
                                    "(0x43-0x45, 0x81-0x85), found " + Shown(v["class"]));
    }
  } else {
    Fail(Member(path, "kind"), "expected \"usb\", \"zq5810\" or \"adc\", found " +
                                   Shown(kind));
  }
  return d;
}

CallerId ParseCallerId(const Json& v, const std::string& path) {
  Expect(v.is_object(), path, "a caller_id object", v);
  CheckKeys(v, path, {"format", "tones", "date", "number", "name", "digits"});
  CallerId cid;
  const std::string format = Text(Required(v, path, "format"), Member(path, "format"));
  if (format == "sdmf") {
    cid.format = CidFormat::kSdmf;
  } else if (format == "mdmf") {
    cid.format = CidFormat::kMdmf;
  } else if (format == "dtmf") {
    cid.format = CidFormat::kDtmf;
  } else {
    Fail(Member(path, "format"), "expected \"sdmf\", \"mdmf\" or \"dtmf\", found " +
                                     Shown(format));
  }
  if (v.contains("tones")) {
    const std::string tones = Text(v["tones"], Member(path, "tones"));
    if (tones == "bell202") {
      cid.tones = CidTones::kBell202;
    } else if (tones == "v23") {
      cid.tones = CidTones::kV23;
    } else {
      Fail(Member(path, "tones"), "expected \"bell202\" or \"v23\", found " + Shown(tones));
    }
  }
  if (cid.format == CidFormat::kDtmf) {
    for (const char* k : {"tones", "date", "number", "name"}) {
      if (v.contains(k)) Fail(Member(path, k), "not used with \"format\": \"dtmf\" (use \"digits\")");
    }
    cid.digits = Text(Required(v, path, "digits"), Member(path, "digits"));
    if (cid.digits.empty() || cid.digits.size() > 32 || !AllOf(cid.digits, IsDtmfKey)) {
      Fail(Member(path, "digits"), "expected 1 to 32 DTMF keys (0-9, A-D, *, #), found " +
                                       Shown(cid.digits));
    }
    return cid;
  }
  if (v.contains("digits")) Fail(Member(path, "digits"), "used only with \"format\": \"dtmf\"");
  cid.date = Text(Required(v, path, "date"), Member(path, "date"));
  if (cid.date.size() != 8 || !AllOf(cid.date, IsDigit)) {
    Fail(Member(path, "date"), "expected 8 digits MMDDhhmm, found " + Shown(cid.date));
  }
  if (v.contains("number")) cid.number = Text(v["number"], Member(path, "number"));
  if (cid.number.size() > 31 || !AllOf(cid.number, IsPrintable) ||
      (cid.format == CidFormat::kSdmf && cid.number.empty())) {
    Fail(Member(path, "number"),
         std::string("expected ") + (cid.format == CidFormat::kSdmf ? "1" : "0") +
             " to 31 printable characters, found " + Shown(cid.number));
  }
  if (v.contains("name")) {
    if (cid.format == CidFormat::kSdmf) {
      Fail(Member(path, "name"), "a single data message (\"sdmf\") carries no name");
    }
    cid.name = Text(v["name"], Member(path, "name"));
    if (cid.name.size() > 31 || !AllOf(cid.name, IsPrintable)) {
      Fail(Member(path, "name"), "expected 0 to 31 printable characters, found " +
                                     Shown(cid.name));
    }
  }
  return cid;
}

CallPlan ParseCall(const Json& v, const std::string& path, const Scenario& s,
                   const std::string& base_dir) {
  Expect(v.is_object(), path, "a call object", v);
  CheckKeys(v, path, {"device", "line", "at", "rings", "ring_on", "ring_off", "caller_id",
                      "answer", "talk", "audio", "dtmf", "dtmf_at"});
  CallPlan c;
  const uint32_t count = s.DeviceCount();
  if (v.contains("device")) {
    if (count == 0) Fail(Member(path, "device"), "the scenario has no devices");
    c.device = Unsigned(v["device"], Member(path, "device"), 0, count - 1);
  } else if (count == 0) {
    Fail(path, "the scenario has no devices");
  }
  const uint32_t lines = s.Device(c.device).lines;
  const Json& line = Required(v, path, "line");
  const std::string line_path = Member(path, "line");
  // A whole number, as everywhere else in the file (2.0 is line 2).
  const bool whole = line.is_number_integer() ||
                     (line.is_number_float() && std::floor(line.get<double>()) == line.get<double>());
  Expect(whole && line.get<double>() >= 0, line_path, "a line number >= 0", line);
  if (line.get<double>() >= lines) {
    Fail(line_path, "line " + Shown(line) + " does not exist on device " +
                        std::to_string(c.device) + " (" + std::to_string(lines) +
                        " lines: 0.." + std::to_string(lines - 1) + ")");
  }
  c.line = static_cast<uint32_t>(line.get<double>());
  c.at = Seconds(Required(v, path, "at"), Member(path, "at"), true);
  if (v.contains("rings")) c.rings = Unsigned(v["rings"], Member(path, "rings"), 1, 100);
  if (v.contains("ring_on")) c.ring_on = Seconds(v["ring_on"], Member(path, "ring_on"), false);
  if (v.contains("ring_off")) c.ring_off = Seconds(v["ring_off"], Member(path, "ring_off"), false);
  if (v.contains("answer")) {
    Expect(v["answer"].is_boolean(), Member(path, "answer"), "true or false", v["answer"]);
    c.answer = v["answer"].get<bool>();
  }
  if (v.contains("caller_id")) {
    c.caller_id = ParseCallerId(v["caller_id"], Member(path, "caller_id"));
    if (c.rings < 2) {
      Fail(Member(path, "rings"), "caller ID is sent between the first and the second ring: "
                                  "needs at least 2 rings");
    }
  }
  for (const char* k : {"talk", "audio", "dtmf", "dtmf_at"}) {
    if (!c.answer && v.contains(k)) Fail(Member(path, k), "the call is not answered");
  }
  if (v.contains("talk")) c.talk = Seconds(v["talk"], Member(path, "talk"), false);
  if (v.contains("audio")) {
    const Json& a = v["audio"];
    if (a.is_null()) {
      c.audio = AudioKind::kSilence;
    } else {
      const std::string name = Text(a, Member(path, "audio"));
      std::filesystem::path file(name);
      if (file.is_relative() && !base_dir.empty()) file = std::filesystem::path(base_dir) / file;
      std::error_code ec;
      const auto type = std::filesystem::status(file, ec).type();
      if (type != std::filesystem::file_type::regular) {
        Fail(Member(path, "audio"), "audio file \"" + Cut(file.string(), 200) + "\" " +
                                        (type == std::filesystem::file_type::not_found
                                             ? "not found"
                                             : "is not a regular file"));
      }
      c.audio = AudioKind::kFile;
      c.audio_file = file.string();
    }
  }
  if (v.contains("dtmf")) {
    c.dtmf = Text(v["dtmf"], Member(path, "dtmf"));
    if (c.dtmf.size() > 64 || !AllOf(c.dtmf, IsDtmfKey)) {
      Fail(Member(path, "dtmf"), "expected up to 64 DTMF keys (0-9, A-D, *, #), found " +
                                     Shown(c.dtmf));
    }
  }
  if (v.contains("dtmf_at")) {
    c.dtmf_at = Seconds(v["dtmf_at"], Member(path, "dtmf_at"), true);
  }
  if (!c.dtmf.empty() && c.dtmf_at + 0.16 * static_cast<double>(c.dtmf.size()) > c.talk) {
    Fail(Member(path, v.contains("dtmf_at") ? "dtmf_at" : "talk"),
         "the keys must be sent before the hang-up (at " + Sec(c.talk) + " s)");
  }
  return c;
}

}  // namespace

double CallPlan::AnswerOffset() const {
  return (rings - 1) * (ring_on + ring_off) + ring_on + kAnswerDelay;
}

double CallPlan::EndOffset() const {
  if (answer) return AnswerOffset() + talk;
  return (rings - 1) * (ring_on + ring_off) + ring_on;
}

uint32_t Scenario::DeviceCount() const {
  uint32_t n = static_cast<uint32_t>(devices.size());
  for (const EventPlan& e : events) n += e.plug ? 1 : 0;
  return n;
}

const DevicePlan& Scenario::Device(uint32_t number) const {
  if (number < devices.size()) return devices[number];
  for (const EventPlan& e : events) {
    if (e.plug && e.device == number) return e.plugged;
  }
  throw ScenarioError("", "no device " + std::to_string(number));
}

namespace {

// nlohmann's own document builder, but a failure keeps the place where the
// parser stopped: a number out of range (1e400) carries none otherwise.
class PlacedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit PlacedDomParser(Json& root) : json_sax_dom_parser(root, false) {}
  template <class Exception>
  bool parse_error(size_t position, const std::string& /*last_token*/, const Exception& e) {
    failed_at_ = position;
    message_ = e.what();
    return false;
  }
  std::optional<size_t> failed_at_;
  std::string message_;
};

Json ParseJson(const std::string& text) {
  Json root;
  PlacedDomParser dom(root);
  if (Json::sax_parse(text, &dom) && !dom.failed_at_) return root;
  const size_t byte = dom.failed_at_.value_or(0);
  // Line and column of the byte the parser stopped at.
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // "[json.exception.parse_error.101] parse error at line 1, column 2: what".
  std::string what = dom.message_;
  if (const size_t id = what.find("] "); id != std::string::npos) what = what.substr(id + 2);
  if (what.rfind("parse error", 0) == 0) {
    if (const size_t colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
  }
  throw ScenarioError("", "invalid JSON at line " + std::to_string(line) + ", column " +
                              std::to_string(column) + ": " + Cut(what, 120));
}

Scenario BuildScenario(const Json& root, const std::string& base_dir) {
  Expect(root.is_object(), "(top level)", "an object with \"devices\", \"calls\" and \"events\"",
         root);
  CheckKeys(root, "", {"devices", "calls", "events"});
  Scenario s;
  const Json& devices = Required(root, "(top level)", "devices");
  Expect(devices.is_array() && !devices.empty(), "devices", "a non-empty array of devices",
         devices);
  if (devices.size() > 16) Fail("devices", "at most 16 devices");
  for (size_t i = 0; i < devices.size(); ++i) {
    s.devices.push_back(ParseDevice(devices[i], Index("devices", i)));
  }
  if (root.contains("events")) {
    const Json& events = root["events"];
    Expect(events.is_array(), "events", "an array of events", events);
    std::vector<std::pair<size_t, EventPlan>> parsed;
    for (size_t i = 0; i < events.size(); ++i) {
      const std::string path = Index("events", i);
      const Json& v = events[i];
      Expect(v.is_object(), path, "an event object", v);
      CheckKeys(v, path, {"at", "plug", "unplug"});
      EventPlan e;
      e.at = Seconds(Required(v, path, "at"), Member(path, "at"), true);
      if (v.contains("plug") == v.contains("unplug")) {
        Fail(path, "expected exactly one of \"plug\" and \"unplug\"");
      }
      if (v.contains("plug")) {
        e.plug = true;
        e.plugged = ParseDevice(v["plug"], Member(path, "plug"));
        if (e.plugged.kind != DeviceKind::kUsb) Fail(Member(path, "plug.kind"), "only usb boxes are plugged");
      }
      parsed.emplace_back(i, e);
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    // Plugged devices are numbered in time order; an unplug names a device
    // present at its time.
    uint32_t next = static_cast<uint32_t>(s.devices.size());
    std::map<uint32_t, bool> present;
    for (uint32_t d = 0; d < next; ++d) present[d] = true;
    for (auto& [i, e] : parsed) {
      if (e.plug) {
        e.device = next++;
        present[e.device] = true;
      } else {
        const std::string path = Member(Index("events", i), "unplug");
        e.device = Unsigned(events[i]["unplug"], path, 0, 255);
        auto it = present.find(e.device);
        if (it == present.end() || !it->second) {
          Fail(path, "device " + std::to_string(e.device) + " is not plugged in at " +
                         Sec(e.at) + " s");
        }
        if (s.Device(e.device).kind != DeviceKind::kUsb) Fail(path, "only usb boxes are unplugged");
        it->second = false;
      }
      s.events.push_back(e);
    }
  }
  if (root.contains("calls")) {
    const Json& calls = root["calls"];
    Expect(calls.is_array(), "calls", "an array of calls", calls);
    std::vector<std::pair<size_t, CallPlan>> parsed;
    // When each device is there: from its plug-in (0 for the first ones) to
    // its unplug.
    std::map<uint32_t, std::pair<double, double>> present;
    for (uint32_t d = 0; d < s.DeviceCount(); ++d) present[d] = {0.0, kMaxSeconds * 2};
    for (const EventPlan& e : s.events) {
      if (e.plug) {
        present[e.device].first = e.at;
      } else {
        present[e.device].second = std::min(present[e.device].second, e.at);
      }
    }
    for (size_t i = 0; i < calls.size(); ++i) {
      CallPlan c = ParseCall(calls[i], Index("calls", i), s, base_dir);
      const auto [from, until] = present[c.device];
      // A plugged box needs a moment to be found and started.
      constexpr double kPlugSettle = 1.0;
      if (from > 0 && c.at < from + kPlugSettle) {
        Fail(Member(Index("calls", i), "at"),
             "device " + std::to_string(c.device) + " is plugged in only at " + Sec(from) +
                 " s; calls on it start 1 s later at the earliest");
      }
      if (c.at >= until) {
        Fail(Member(Index("calls", i), "at"), "device " + std::to_string(c.device) +
                                                  " is unplugged at " + Sec(until) + " s");
      }
      parsed.emplace_back(i, c);
    }
    // One call at a time on a line.
    for (size_t a = 0; a < parsed.size(); ++a) {
      for (size_t b = 0; b < a; ++b) {
        const CallPlan& x = parsed[a].second;
        const CallPlan& y = parsed[b].second;
        if (x.device != y.device || x.line != y.line) continue;
        const double gap = 1.0;  // the line settles between calls
        if (x.at < y.at + y.EndOffset() + gap && y.at < x.at + x.EndOffset() + gap) {
          Fail(Index("calls", parsed[a].first),
               "overlaps calls[" + std::to_string(parsed[b].first) + "] on device " +
                   std::to_string(x.device) + " line " + std::to_string(x.line));
        }
      }
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    for (auto& p : parsed) s.calls.push_back(p.second);
  }
  return s;
}

}  // namespace

Scenario ParseScenario(const std::string& text, const std::string& base_dir) {
  const Json root = ParseJson(text);
  try {
    return BuildScenario(root, base_dir);
  } catch (const Json::exception& e) {
    // A value no check above caught: still the file's fault.
    throw ScenarioError("", Cut(e.what(), 120));
  }
}

Scenario LoadScenario(const std::string& file) {
  std::string text, error;
  if (!ReadWholeFile(file, kMaxFileBytes, &text, &error)) throw ScenarioError(file, "cannot read the file: " + error);
  try {
    return ParseScenario(text, std::filesystem::path(file).parent_path().string());
  } catch (const ScenarioError& e) {
    throw ScenarioError(file, e.what());
  }
}

}  // namespace quelltap::simworld
