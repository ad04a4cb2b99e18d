// Thread message queues and the default wave devices of the simulated builds
// (posix + sim and win32 + sim), all on the simulator's clock.
//
// Each open device runs a small device thread that sleeps on the clock until
// its head buffer is due: a buffer of N bytes takes N / 32 ms (8000 stereo
// 16-bit frames per second), from the moment it reaches the head of the
// device's queue (while the input is started), so queued buffers complete back
// to back. The input's captured bytes are silence; the output appends each
// played buffer to the WAV file set through sim_wave.h.
//
// Lock order: device mutex, then queue mutex; the clock's lock is taken after
// both or alone (a waiter's condition takes a queue mutex under it).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/os.h"
#include "platform/sim/clock.h"
#include "platform/sim/world.h"
#include "quelltap/sim.h"

namespace quelltap::os {

struct MessageQueueObject {
  struct Entry {
    uint32_t message;
    uintptr_t param1;
    uintptr_t param2;
  };
  // Windows allows 10000 posted messages per thread; the monitor needs a few.
  static constexpr size_t kCapacity = 512;
  std::mutex mutex;
  Entry ring[kCapacity] = {};
  size_t head = 0;
  size_t count = 0;
};

struct WaveDeviceObject {
  static constexpr size_t kCapacity = 64;
  bool is_output = false;
  MessageQueue notify = nullptr;
  Event ended = nullptr;  // set by the device thread as its last act

  std::mutex mutex;  // guards everything below but `wake` and the WAV fields
  WaveBuffer* ring[kCapacity] = {};
  size_t head = 0;
  size_t count = 0;
  bool started = false;  // input: capturing; output: always
  bool closing = false;
  uint64_t head_start_ns = 0;  // when the head buffer began

  // Raised after a change of the fields above, so the device thread
  // recomputes its deadline.
  std::atomic<bool> wake{false};

  // Output only; the device thread writes, WaveClose finishes after the
  // thread has ended.
  std::FILE* wav = nullptr;
  uint32_t wav_data_bytes = 0;
};

}  // namespace quelltap::os

namespace quelltap::sim {
namespace {

using os::WaveBuffer;
using os::WaveDeviceObject;

constexpr uint32_t kBytesPerSecond = 32000;  // 8000 Hz x 2 channels x 2 bytes
constexpr uint32_t kWavHeaderBytes = 44;

std::atomic<bool> g_input_present{true};
std::atomic<bool> g_output_present{true};
std::atomic<uint32_t> g_short_buffers{0};
std::atomic<uint32_t> g_in_buffers{0};
std::atomic<uint32_t> g_out_buffers{0};
std::mutex g_path_mutex;
std::string g_wave_out_path;  // empty: the environment variable decides

uint64_t DurationNs(const WaveBuffer* buffer) {
  return uint64_t{buffer->length} * 1000000000u / kBytesPerSecond;
}

bool TakeShortBuffer() {
  uint32_t n = g_short_buffers.load();
  while (n > 0 && !g_short_buffers.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 44-byte PCM header for `data_bytes` of stereo 16-bit 8000 Hz audio.
void WriteWavHeader(std::FILE* f, uint32_t data_bytes) {
  uint8_t h[kWavHeaderBytes] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
  PutLe32(h + 4, 36 + data_bytes);
  PutLe32(h + 24, 8000);
  PutLe32(h + 28, kBytesPerSecond);
  h[32] = 4;  // block alignment
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, data_bytes);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, f);
  std::fseek(f, 0, SEEK_END);
  std::fflush(f);
}

void AppendPlayed(WaveDeviceObject* d, const WaveBuffer* buffer) {
  if (d->wav == nullptr) return;
  std::fwrite(buffer->data, 1, buffer->length, d->wav);
  d->wav_data_bytes += buffer->length;
  WriteWavHeader(d->wav, d->wav_data_bytes);
}

void PostDone(WaveDeviceObject* d, WaveBuffer* buffer) {
  if (d->is_output) {
    os::PostQueueMessage(d->notify, os::kWaveOutDone, reinterpret_cast<uintptr_t>(d),
                         reinterpret_cast<uintptr_t>(buffer));
  } else {
    os::PostQueueMessage(d->notify, os::kWaveInDone, reinterpret_cast<uintptr_t>(buffer), 0);
  }
}

void WakeDevice(WaveDeviceObject* d) {
  d->wake.store(true);
  Notify(d);
}

// Takes the head buffer off the queue; the next one starts where it ended.
WaveBuffer* PopHeadLocked(WaveDeviceObject* d) {
  WaveBuffer* buffer = d->ring[d->head];
  d->head_start_ns += DurationNs(buffer);
  d->head = (d->head + 1) % WaveDeviceObject::kCapacity;
  --d->count;
  return buffer;
}

uint64_t HeadDueLocked(const WaveDeviceObject* d) {
  if (d->count == 0 || !d->started) return kNever;
  return d->head_start_ns + DurationNs(d->ring[d->head]);
}

uint32_t DeviceThread(void* arg) {
  auto* d = static_cast<WaveDeviceObject*>(arg);
  // It only hands buffers back to the monitor's threads.
  MarkDeviceReader();
  for (;;) {
    uint64_t due = kNever;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      if (d->closing) break;
      due = HeadDueLocked(d);
    }
    WaitUntil(d, due, [d] { return d->wake.exchange(false); });

    WaveBuffer* done[WaveDeviceObject::kCapacity];
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      const uint64_t now = NowNs();
      while (HeadDueLocked(d) <= now) done[n++] = PopHeadLocked(d);
    }
    for (size_t i = 0; i < n; ++i) {
      WaveBuffer* buffer = done[i];
      if (d->is_output) {
        AppendPlayed(d, buffer);
        g_out_buffers.fetch_add(1);
      } else {
        std::memset(buffer->data, 0, buffer->length);
        buffer->recorded = TakeShortBuffer() ? buffer->length / 2 : buffer->length;
        g_in_buffers.fetch_add(1);
      }
      PostDone(d, buffer);
    }
  }
  os::SetEvent(d->ended);
  return 0;
}

std::string WaveOutPath() {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  if (!g_wave_out_path.empty()) return g_wave_out_path;
  const char* env = std::getenv("QUELLTAP_SIM_WAVE_OUT");
  return env != nullptr ? std::string(env) : std::string();
}

WaveDeviceObject* OpenDevice(os::MessageQueue notify, bool is_output) {
  if (notify == nullptr) return nullptr;
  // As the system's: nullptr when there is no memory for it, never a throw.
  auto* d = new (std::nothrow) WaveDeviceObject;
  if (d == nullptr) return nullptr;
  d->is_output = is_output;
  d->notify = notify;
  d->started = is_output;
  d->ended = os::CreateEvent(true, false);
  if (is_output) {
    try {
      const std::string path = WaveOutPath();
      if (!path.empty() && (d->wav = std::fopen(path.c_str(), "wb")) != nullptr) {
        WriteWavHeader(d->wav, 0);
      }
    } catch (const std::bad_alloc&) {
      // No room for the name: the output plays without a file.
    }
  }
  if (d->ended == nullptr ||
      !os::StartThread(DeviceThread, d, 0, is_output ? "sim-wave-out" : "sim-wave-in")) {
    if (d->wav != nullptr) std::fclose(d->wav);
    os::CloseEvent(d->ended);
    delete d;
    return nullptr;
  }
  (is_output ? g_out_buffers : g_in_buffers).store(0);
  return d;
}

bool Enqueue(WaveDeviceObject* d, WaveBuffer* buffer) {
  if (d == nullptr || buffer == nullptr || buffer->data == nullptr || buffer->length == 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->closing || d->count == WaveDeviceObject::kCapacity) return false;
    buffer->recorded = 0;
    if (d->count == 0) d->head_start_ns = NowNs();
    d->ring[(d->head + d->count) % WaveDeviceObject::kCapacity] = buffer;
    ++d->count;
  }
  WakeDevice(d);
  return true;
}

void ResetWorld() {
  g_input_present.store(true);
  g_output_present.store(true);
  g_short_buffers.store(0);
  g_in_buffers.store(0);
  g_out_buffers.store(0);
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_wave_out_path.clear();
}

const ResetRegistrar g_reset{&ResetWorld};

}  // namespace
}  // namespace quelltap::sim

namespace quelltap::os {

MessageQueue CreateMessageQueue() { return new MessageQueueObject; }

void DestroyMessageQueue(MessageQueue queue) { delete queue; }

bool PostQueueMessage(MessageQueue queue, uint32_t message, uintptr_t param1, uintptr_t param2) {
  if (queue == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->count == MessageQueueObject::kCapacity) return false;
    queue->ring[(queue->head + queue->count) % MessageQueueObject::kCapacity] = {message, param1,
                                                                                 param2};
    ++queue->count;
  }
  sim::Notify(queue);
  return true;
}

void GetQueueMessage(MessageQueue queue, uint32_t* message, uintptr_t* param1, uintptr_t* param2) {
  MessageQueueObject::Entry entry{kQueueQuit, 0, 0};
  // The queues carry the sound card's buffers between its threads, which
  // touch no card's state.
  sim::MarkDeviceReader();
  if (queue != nullptr) {
    // Two pointers: std::function keeps them without allocating.
    sim::WaitUntil(queue, sim::kNever, [queue, &entry] {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->count == 0) return false;
      entry = queue->ring[queue->head];
      queue->head = (queue->head + 1) % MessageQueueObject::kCapacity;
      --queue->count;
      return true;
    });
  }
  if (message != nullptr) *message = entry.message;
  if (param1 != nullptr) *param1 = entry.param1;
  if (param2 != nullptr) *param2 = entry.param2;
}

WaveDevice OpenWaveIn(MessageQueue notify) {
  if (!sim::g_input_present.load()) return nullptr;
  return sim::OpenDevice(notify, false);
}

WaveDevice OpenWaveOut(MessageQueue notify) {
  if (!sim::g_output_present.load()) return nullptr;
  return sim::OpenDevice(notify, true);
}

bool WaveInQueue(WaveDevice device, WaveBuffer* buffer) {
  return device != nullptr && !device->is_output && sim::Enqueue(device, buffer);
}

bool WaveInStart(WaveDevice device) {
  if (device == nullptr || device->is_output) return false;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    if (!device->started) {
      device->started = true;
      device->head_start_ns = sim::NowNs();
    }
  }
  sim::WakeDevice(device);
  return true;
}

bool WaveOutWrite(WaveDevice device, WaveBuffer* buffer) {
  return device != nullptr && device->is_output && sim::Enqueue(device, buffer);
}

void WaveReset(WaveDevice device) {
  if (device == nullptr) return;
  WaveBuffer* returned[WaveDeviceObject::kCapacity];
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    while (device->count > 0) {
      returned[n++] = device->ring[device->head];
      device->head = (device->head + 1) % WaveDeviceObject::kCapacity;
      --device->count;
    }
    if (!device->is_output) device->started = false;
  }
  for (size_t i = 0; i < n; ++i) sim::PostDone(device, returned[i]);
  sim::WakeDevice(device);
}

void WaveClose(WaveDevice device) {
  if (device == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->closing = true;
  }
  sim::WakeDevice(device);
  WaitEvent(device->ended, kInfinite);
  CloseEvent(device->ended);
  if (device->wav != nullptr) std::fclose(device->wav);
  delete device;
}

}  // namespace quelltap::os

using namespace quelltap;

extern "C" {

QT_API void QT_CALL QSim_SetWaveOutFile(const char* path) {
  std::lock_guard<std::mutex> lock(sim::g_path_mutex);
  sim::g_wave_out_path = path != nullptr ? path : "";
}

QT_API void QT_CALL QSim_SetWaveDevices(int32_t input_present, int32_t output_present) {
  sim::g_input_present.store(input_present != 0);
  sim::g_output_present.store(output_present != 0);
}

QT_API void QT_CALL QSim_ShortWaveInBuffers(uint32_t count) { sim::g_short_buffers.store(count); }

QT_API uint32_t QT_CALL QSim_WaveInBuffers(void) { return sim::g_in_buffers.load(); }

QT_API uint32_t QT_CALL QSim_WaveOutBuffers(void) { return sim::g_out_buffers.load(); }

}  // extern "C"
