#include "platform/sim/line_model.h"

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sim/world.h"
#include "quelltap/sim.h"

namespace quelltap::sim {
namespace {

constexpr double kRingHz = 25.0;
constexpr double kPi = 3.14159265358979323846;

struct Line {
  double dc_volts = QSIM_ON_HOOK_VOLTS;
  double ring_volts = 0;
  std::deque<int16_t> queue;
  QSimAudioSource source = nullptr;
  void* context = nullptr;
  uint64_t next_sample = 0;
};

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

void TakeLineAudio(uint32_t device, uint32_t line, int16_t* out, uint32_t count) {
  QSimAudioSource source = nullptr;
  void* context = nullptr;
  uint64_t first = 0;
  uint32_t done = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Line* l = FindLine(device, line);
    if (l == nullptr) {
      for (uint32_t i = 0; i < count; ++i) out[i] = 0;
      return;
    }
    for (; done < count && !l->queue.empty(); ++done) {
      out[done] = l->queue.front();
      l->queue.pop_front();
    }
    source = l->source;
    context = l->context;
    first = l->next_sample + done;
    l->next_sample += count;
  }
  if (done == count) return;
  if (source != nullptr) {
    // Outside the lock: a generator may take its time.
    source(context, first, out + done, count - done);
  } else {
    for (uint32_t i = done; i < count; ++i) out[i] = 0;
  }
}

double LineVoltage(uint32_t device, uint32_t line, uint64_t t_ns) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Line* l = FindLine(device, line);
  if (l == nullptr) return 0;
  if (l->ring_volts == 0) return l->dc_volts;
  const double t = static_cast<double>(t_ns) * 1e-9;
  return l->dc_volts + l->ring_volts * std::sin(2 * kPi * kRingHz * t);
}

}  // namespace quelltap::sim

using namespace quelltap;

extern "C" {

QT_API void QT_CALL QSim_SetLineVoltage(uint32_t device, uint32_t line, double dc_volts,
                                        double ring_volts) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) {
    l->dc_volts = dc_volts;
    l->ring_volts = ring_volts;
  }
}

QT_API void QT_CALL QSim_QueueLineAudio(uint32_t device, uint32_t line, const int16_t* samples,
                                        uint32_t count) {
  if (samples == nullptr) return;
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) l->queue.insert(l->queue.end(), samples, samples + count);
}

QT_API uint32_t QT_CALL QSim_QueuedLineAudio(uint32_t device, uint32_t line) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  const sim::Line* l = sim::FindLine(device, line);
  return l == nullptr ? 0 : static_cast<uint32_t>(l->queue.size());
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
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  if (sim::Line* l = sim::FindLine(device, line)) {
    const uint64_t next = l->next_sample;
    *l = sim::Line{};
    l->next_sample = next;
  }
}

}  // extern "C"
