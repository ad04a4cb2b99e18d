#include "sim/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quelltap/sim.h"
#include "sim/speech.h"
#include "sim/wav_io.h"

namespace quelltap::simworld {
namespace {

constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
// Caller ID starts this long after the first ring ends.
constexpr double kCallerIdDelay = 0.5;

uint64_t Ms(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1000.0)); }

}  // namespace

ScenarioRunner::ScenarioRunner(const Scenario& scenario) : scenario_(scenario) {
  std::map<std::string, Samples> files;
  auto load = [&files](const std::string& path) {
    auto it = files.find(path);
    if (it != files.end()) return it->second;
    Samples s = std::make_shared<const std::vector<int16_t>>(ReadLineWav(path));
    if (s->empty()) throw WavError("\"" + path + "\": no samples");
    files[path] = s;
    return s;
  };
  std::vector<std::string> speech;
  for (const CallPlan& c : scenario_.calls) {
    if (c.answer && c.audio == AudioKind::kDefaultSpeech) {
      EnsureSpeech();
      speech = SpeechFiles();
      break;
    }
  }
  size_t speech_next = 0;
  size_t order = 0;
  std::vector<std::pair<size_t, Action>> timeline;
  auto add = [&](double at, Kind kind, uint32_t device, uint32_t line, Samples samples = nullptr,
                 uint64_t total = 0) {
    timeline.push_back({order++, Action{Ms(at), kind, device, line, std::move(samples), total}});
  };
  for (const CallPlan& c : scenario_.calls) {
    for (uint32_t r = 0; r < c.rings; ++r) {
      const double start = c.at + r * (c.ring_on + c.ring_off);
      add(start, Kind::kRingOn, c.device, c.line);
      add(start + c.ring_on, Kind::kRingOff, c.device, c.line);
    }
    if (c.caller_id) {
      add(c.at + c.ring_on + kCallerIdDelay, Kind::kPlay, c.device, c.line,
          std::make_shared<const std::vector<int16_t>>(CallerIdSamples(*c.caller_id)));
    }
    if (!c.answer) continue;
    const double answer = c.at + c.AnswerOffset();
    add(answer, Kind::kAnswer, c.device, c.line);
    const uint64_t talk_samples = static_cast<uint64_t>(std::llround(c.talk * 8000));
    if (c.audio == AudioKind::kFile) {
      add(answer, Kind::kPlay, c.device, c.line, load(c.audio_file), talk_samples);
    } else if (c.audio == AudioKind::kDefaultSpeech) {
      add(answer, Kind::kPlay, c.device, c.line, load(speech[speech_next++ % speech.size()]),
          talk_samples);
    }
    if (!c.dtmf.empty()) {
      add(answer + c.dtmf_at, Kind::kInterject, c.device, c.line,
          std::make_shared<const std::vector<int16_t>>(DtmfSamples(c.dtmf)));
    }
    add(answer + c.talk, Kind::kHangUp, c.device, c.line);
  }
  for (const EventPlan& e : scenario_.events) {
    add(e.at, e.plug ? Kind::kPlug : Kind::kUnplug, e.device, 0);
  }
  std::stable_sort(timeline.begin(), timeline.end(), [](const auto& a, const auto& b) {
    return a.second.at_ms != b.second.at_ms ? a.second.at_ms < b.second.at_ms : a.first < b.first;
  });
  for (auto& t : timeline) actions_.push_back(std::move(t.second));
}

ScenarioRunner::~ScenarioRunner() {
  Join();
  for (const auto& [number, id] : sim_ids_) {
    for (uint32_t line = 0; line < players_[number].size(); ++line) {
      QSim_SetLineAudioSource(id, line, nullptr, nullptr);
    }
  }
}

void ScenarioRunner::AddDevice(uint32_t number, const DevicePlan& plan) {
  uint32_t id = kNoDevice;
  switch (plan.kind) {
    case DeviceKind::kUsb:
      id = QSim_AddUsbBox(plan.lines, plan.family);
      break;
    case DeviceKind::kZq5810:
      id = QSim_AddPciCard(QSIM_PCI_ZQ5810, plan.lines);
      break;
    case DeviceKind::kAdc:
      id = QSim_AddPciCard(QSIM_PCI_ADC, plan.card_class);
      break;
  }
  if (id == kNoDevice) {
    throw ScenarioError("devices[" + std::to_string(number) + "]",
                        "the simulator cannot add this device");
  }
  sim_ids_[number] = id;
  auto& players = players_[number];
  players.clear();
  for (uint32_t line = 0; line < 16; ++line) {
    players.push_back(std::make_unique<LinePlayer>());
    QSim_SetLineAudioSource(id, line, &LinePlayer::Source, players.back().get());
  }
}

void ScenarioRunner::AddDevices() {
  for (uint32_t i = 0; i < scenario_.devices.size(); ++i) AddDevice(i, scenario_.devices[i]);
}

void ScenarioRunner::Start() {
  finished_.store(false, std::memory_order_release);
  // Takes part in the simulation from here, in a fixed place among the
  // library's threads.
  QSim_ThreadCreating();
  thread_ = std::thread([this] {
    QSim_ThreadStarted();
    Run();
    QSim_ThreadEnded();
  });
}

void ScenarioRunner::Join() {
  if (!thread_.joinable()) return;
  QSim_ExternalBegin();
  thread_.join();
  QSim_ExternalEnd();
}

double ScenarioRunner::EndSeconds() const {
  return actions_.empty() ? 0.0 : static_cast<double>(actions_.back().at_ms) / 1000.0;
}

uint32_t ScenarioRunner::SimDevice(uint32_t number) const {
  auto it = sim_ids_.find(number);
  return it == sim_ids_.end() ? kNoDevice : it->second;
}

LinePlayer* ScenarioRunner::Player(uint32_t device, uint32_t line) {
  auto it = players_.find(device);
  if (it == players_.end() || line >= it->second.size()) return nullptr;
  return it->second[line].get();
}

void ScenarioRunner::Run() {
  QSim_SleepMs(1);
  const uint64_t start = QSim_NowMs();
  start_ms_.store(start, std::memory_order_release);
  for (const Action& a : actions_) {
    for (uint64_t now = QSim_NowMs(); now < start + a.at_ms; now = QSim_NowMs()) {
      QSim_SleepMs(static_cast<uint32_t>(std::min<uint64_t>(start + a.at_ms - now, 0x7FFFFFFF)));
    }
    Do(a);
  }
  finished_.store(true, std::memory_order_release);
}

void ScenarioRunner::Do(const Action& a) {
  if (a.kind == Kind::kPlug) {
    try {
      AddDevice(a.device, scenario_.Device(a.device));
    } catch (const ScenarioError& e) {
      // The run goes on without the box; the application sees no plug-in.
      std::fprintf(stderr, "%s\n", e.what());
    }
    return;
  }
  const uint32_t id = SimDevice(a.device);
  if (id == kNoDevice) return;
  LinePlayer* player = Player(a.device, a.line);
  // Audio changes start at the sample of this instant, whenever the device
  // takes it.
  const uint64_t sample = QSim_NowMs() * 8;
  switch (a.kind) {
    case Kind::kRingOn:
      QSim_SetLineVoltage(id, a.line, QSIM_ON_HOOK_VOLTS, QSIM_RING_VOLTS);
      break;
    case Kind::kRingOff:
      QSim_SetLineVoltage(id, a.line, QSIM_ON_HOOK_VOLTS, 0);
      break;
    case Kind::kPlay:
      if (player) player->PlayAt(sample, a.samples, a.total);
      break;
    case Kind::kInterject:
      if (player) player->InterjectAt(sample, a.samples);
      break;
    case Kind::kAnswer:
      QSim_SetLineVoltage(id, a.line, QSIM_OFF_HOOK_VOLTS, 0);
      break;
    case Kind::kHangUp:
      if (player) player->StopAt(sample);
      QSim_SetLineVoltage(id, a.line, QSIM_ON_HOOK_VOLTS, 0);
      break;
    case Kind::kUnplug:
      for (uint32_t line = 0; line < 16; ++line) {
        if (LinePlayer* p = Player(a.device, line)) p->StopAt(sample);
      }
      QSim_UnplugUsbBox(id);
      break;
    case Kind::kPlug:
      break;
  }
}

}  // namespace quelltap::simworld
