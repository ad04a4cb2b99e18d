#include "platform/sim/line_model.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/world.h"
#include "quelltap/sim.h"

namespace quelltap::sim {
namespace {

constexpr double kRingHz = 25.0;
constexpr double kPi = 3.14159265358979323846;

// Voltages in effect from `at` on.
struct VoltageChange {
  uint64_t at;
  double dc_volts;
  double ring_volts;
};

// Queued samples that play from sample `not_before` on at the earliest.
struct Chunk {
  uint64_t not_before;
  std::vector<int16_t> samples;
  size_t position = 0;
};

// Devices read voltages at most a block or two late; older changes go.
constexpr uint64_t kVoltageHistoryNs = 10000 * kNsPerMs;

struct Line {
  std::vector<VoltageChange> voltages{{0, QSIM_ON_HOOK_VOLTS, 0}};
  std::deque<Chunk> queue;
  size_t queued = 0;  // samples not yet played
  QSimAudioSource source = nullptr;
  void* context = nullptr;
};

void SetVoltageLocked(Line& l, uint64_t at, double dc, double ring) {
  while (!l.voltages.empty() && l.voltages.back().at >= at) l.voltages.pop_back();
  l.voltages.push_back({at, dc, ring});
  // Keep the change in effect at the cut-off and everything after it.
  const uint64_t cutoff = at > kVoltageHistoryNs ? at - kVoltageHistoryNs : 0;
  size_t drop = 0;
  while (drop + 1 < l.voltages.size() && l.voltages[drop + 1].at <= cutoff) ++drop;
  if (drop > 0)
    l.voltages.erase(l.voltages.begin(), l.voltages.begin() + static_cast<std::ptrdiff_t>(drop));
}

struct Device {
  Line lines[kModelLines];
};

// One lock for all line models: readers copy a block at a time, so it is
// held briefly and never across a blocking call.
std::mutex g_mutex;
std::map<uint32_t, std::unique_ptr<Device>> g_devices;
uint32_t g_next_id = 0;

Line* FindLine(uint32_t device, uint32_t line) {
  if (line >= kModelLines) return nullptr;
  auto it = g_devices.find(device);
  return it == g_devices.end() ? nullptr : &it->second->lines[line];
}

void ResetAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_devices.clear();
  g_next_id = 0;
}
const ResetRegistrar g_reset(ResetAll);

}  // namespace

uint32_t NewDeviceId() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uint32_t id = g_next_id++;
  g_devices[id] = std::make_unique<Device>();
  return id;
}

void DropDevice(uint32_t device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_devices.erase(device);
}

void TakeLineAudio(uint32_t device, uint32_t line, uint64_t t_ns, int16_t* out, uint32_t count) {
  // Stretches the generator fills, run outside the lock (a generator may
  // take its time).
  struct Gap {
    uint32_t from, to;
  };
  Gap gaps[8];
  size_t gap_count = 0;
  QSimAudioSource source = nullptr;
  void* context = nullptr;
  const uint64_t first = SampleAt(t_ns);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Line* l = FindLine(device, line);
    if (l == nullptr) {
      for (uint32_t i = 0; i < count; ++i) out[i] = 0;
      return;
    }
    source = l->source;
    context = l->context;
    uint32_t done = 0;
    while (done < count) {
      if (!l->queue.empty() && l->queue.front().not_before <= first + done) {
        Chunk& c = l->queue.front();
        const size_t n = std::min<size_t>(count - done, c.samples.size() - c.position);
        std::copy_n(c.samples.begin() + static_cast<std::ptrdiff_t>(c.position), n, out + done);
        c.position += n;
        l->queued -= n;
        done += static_cast<uint32_t>(n);
        if (c.position == c.samples.size()) l->queue.pop_front();
        continue;
      }
      // Not queued: up to the next chunk's time, or to the end.
      uint32_t to = count;
      if (!l->queue.empty())
        to = static_cast<uint32_t>(std::min<uint64_t>(count, l->queue.front().not_before - first));
      if (gap_count > 0 && gaps[gap_count - 1].to == done) {
        gaps[gap_count - 1].to = to;
      } else if (gap_count < std::size(gaps)) {
        gaps[gap_count++] = {done, to};
      } else {
        for (uint32_t i = done; i < to; ++i) out[i] = 0;
      }
      done = to;
    }
  }
  for (size_t g = 0; g < gap_count; ++g) {
    if (source != nullptr) {
      source(context, first + gaps[g].from, out + gaps[g].from, gaps[g].to - gaps[g].from);
    } else {
      for (uint32_t i = gaps[g].from; i < gaps[g].to; ++i) out[i] = 0;
    }
  }
}

double LineVoltage(uint32_t device, uint32_t line, uint64_t t_ns) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Line* l = FindLine(device, line);
  if (l == nullptr) return 0;
  const VoltageChange* v = &l->voltages.front();
  for (size_t i = l->voltages.size(); i-- > 0;) {
    if (l->voltages[i].at <= t_ns) {
      v = &l->voltages[i];
      break;
    }
  }
  if (v->ring_volts == 0) return v->dc_volts;
  const double t = static_cast<double>(t_ns) * 1e-9;
  return v->dc_volts + v->ring_volts * std::sin(2 * kPi * kRingHz * t);
}

}  // namespace quelltap::sim

using namespace quelltap;

extern "C" {

QT_API void QT_CALL QSim_SetLineVoltage(uint32_t device, uint32_t line, double dc_volts,
                                        double ring_volts) {
  const uint64_t now = sim::NowNs();
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line))
    sim::SetVoltageLocked(*l, now, dc_volts, ring_volts);
}

QT_API void QT_CALL QSim_QueueLineAudio(uint32_t device, uint32_t line, const int16_t* samples,
                                        uint32_t count) {
  if (samples == nullptr || count == 0) return;
  const uint64_t from = sim::SampleAt(sim::NowNs());
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) {
    l->queue.push_back({from, std::vector<int16_t>(samples, samples + count)});
    l->queued += count;
  }
}

QT_API uint32_t QT_CALL QSim_QueuedLineAudio(uint32_t device, uint32_t line) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  const sim::Line* l = sim::FindLine(device, line);
  return l == nullptr ? 0 : static_cast<uint32_t>(l->queued);
}

QT_API void QT_CALL QSim_SetLineAudioSource(uint32_t device, uint32_t line, QSimAudioSource source,
                                            void* context) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) {
    l->source = source;
    l->context = context;
  }
}

QT_API void QT_CALL QSim_ResetLine(uint32_t device, uint32_t line) {
  const uint64_t now = sim::NowNs();
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) {
    l->queue.clear();
    l->queued = 0;
    l->source = nullptr;
    l->context = nullptr;
    sim::SetVoltageLocked(*l, now, QSIM_ON_HOOK_VOLTS, 0);
  }
}

}  // extern "C"
