// Win32 backend of os.h, the services that are real only in the vendor build
// (quelltap.dll on hardware): time, events, window messages, library loading,
// multimedia timers, thread message queues and the default wave devices. The
// simulated build takes all of these from src/platform/sim/.
#include "platform/os/win32/win32.h"

#include <mmsystem.h>

#include <atomic>
#include <ctime>

#include "platform/os.h"

#if !QUELLTAP_SIM

namespace quelltap::os {

// ---- Time ------------------------------------------------------------------

void SleepMs(uint32_t ms) { ::Sleep(ms); }

uint32_t CalendarSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

uint64_t PerfCounter() {
  LARGE_INTEGER count;
  ::QueryPerformanceCounter(&count);
  return static_cast<uint64_t>(count.QuadPart);
}

uint64_t PerfFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<uint64_t>(frequency.QuadPart);
}

void BusyWaitPause(uint64_t) {}

// ---- Events: the Event is the event HANDLE ---------------------------------

Event CreateEvent(bool manual_reset, bool initially_set) {
  return reinterpret_cast<Event>(::CreateEventA(nullptr, manual_reset, initially_set, nullptr));
}

void SetEvent(Event event) {
  if (event != nullptr) ::SetEvent(reinterpret_cast<HANDLE>(event));
}

void ResetEvent(Event event) {
  if (event != nullptr) ::ResetEvent(reinterpret_cast<HANDLE>(event));
}

bool WaitEvent(Event event, uint32_t timeout_ms) {
  if (event == nullptr) return false;
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeout_ms) == WAIT_OBJECT_0;
}

void CloseEvent(Event event) {
  if (event != nullptr) ::CloseHandle(reinterpret_cast<HANDLE>(event));
}

// ---- Window messages and libraries ------------------------------------------

int32_t PostWindowMessage(void* window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  return ::PostMessageA(static_cast<HWND>(window), message, wparam, static_cast<LPARAM>(lparam))
             ? 1
             : 0;
}

bool LibraryLoadable(const char* name) {
  if (name == nullptr) return false;
  HMODULE module = ::LoadLibraryA(name);
  if (module == nullptr) return false;
  ::FreeLibrary(module);
  return true;
}

// ---- Multimedia timers -------------------------------------------------------

namespace {

// A fixed pool: a one-shot timer is made for every block of an ADC card, so
// nothing is allocated per timer.
struct TimerSlot {
  std::atomic<bool> in_use{false};
  std::atomic<uint32_t> id{0};
  bool periodic = false;
  TimerProc proc = nullptr;
  void* context = nullptr;
};
constexpr int kTimerSlots = 64;
TimerSlot g_timers[kTimerSlots];

void CALLBACK TimerCallback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* slot = reinterpret_cast<TimerSlot*>(user);
  slot->proc(id, slot->context);
  if (!slot->periodic) slot->in_use.store(false, std::memory_order_release);
}

}  // namespace

uint32_t StartTimer(uint32_t delay_ms, uint32_t resolution_ms, bool periodic, TimerProc proc,
                    void* context) {
  if (proc == nullptr) return 0;
  TimerSlot* slot = nullptr;
  for (TimerSlot& s : g_timers) {
    bool expected = false;
    if (s.in_use.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return 0;
  slot->periodic = periodic;
  slot->proc = proc;
  slot->context = context;
  slot->id.store(0);
  const UINT kind =
      (periodic ? TIME_PERIODIC : TIME_ONESHOT) | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS;
  const MMRESULT id = ::timeSetEvent(delay_ms, resolution_ms, TimerCallback,
                                     reinterpret_cast<DWORD_PTR>(slot), kind);
  if (id == 0) {
    slot->in_use.store(false, std::memory_order_release);
    return 0;
  }
  if (periodic) slot->id.store(id);
  return id;
}

void KillTimer(uint32_t timer_id) {
  if (timer_id == 0) return;
  // TIME_KILL_SYNCHRONOUS: no callback of this timer runs after this.
  ::timeKillEvent(timer_id);
  for (TimerSlot& s : g_timers) {
    if (s.in_use.load(std::memory_order_acquire) && s.periodic && s.id.load() == timer_id) {
      s.id.store(0);
      s.in_use.store(false, std::memory_order_release);
      break;
    }
  }
}

// ---- Thread message queues ---------------------------------------------------

struct MessageQueueObject {
  DWORD thread_id;
};

struct WaveDeviceObject {
  bool input;
  HWAVEIN in = nullptr;
  HWAVEOUT out = nullptr;
};

namespace {

// The WAVEHDR behind a WaveBuffer, from a fixed pool so that a completion
// notice still in a queue never points at freed memory.
struct NativeHeader {
  WAVEHDR header;
  WaveDevice device;
  std::atomic<bool> in_use{false};
};
constexpr int kHeaderSlots = 64;
NativeHeader g_headers[kHeaderSlots];

NativeHeader* HeaderOf(WaveDevice device, WaveBuffer* buffer) {
  auto* native = static_cast<NativeHeader*>(buffer->native);
  if (native != nullptr && native->device == device) return native;
  for (NativeHeader& h : g_headers) {
    bool expected = false;
    if (h.in_use.compare_exchange_strong(expected, true)) {
      h.header = WAVEHDR{};
      h.device = device;
      buffer->native = &h;
      return &h;
    }
  }
  return nullptr;
}

void FillHeader(NativeHeader* native, WaveBuffer* buffer) {
  WAVEHDR& h = native->header;
  h.lpData = reinterpret_cast<LPSTR>(buffer->data);
  h.dwBufferLength = buffer->length;
  h.dwBytesRecorded = 0;
  h.dwUser = reinterpret_cast<DWORD_PTR>(buffer);
  h.dwLoops = 0;
}

}  // namespace

MessageQueue CreateMessageQueue() {
  // A thread gets its queue with its first message call.
  MSG msg;
  ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return new MessageQueueObject{::GetCurrentThreadId()};
}

void DestroyMessageQueue(MessageQueue queue) { delete queue; }

bool PostQueueMessage(MessageQueue queue, uint32_t message, uintptr_t param1, uintptr_t param2) {
  if (queue == nullptr) return false;
  return ::PostThreadMessageA(queue->thread_id, message, param1, static_cast<LPARAM>(param2)) != 0;
}

void GetQueueMessage(MessageQueue /*queue*/, uint32_t* message, uintptr_t* param1,
                     uintptr_t* param2) {
  MSG msg{};
  if (::GetMessageA(&msg, nullptr, 0, 0) == -1) msg.message = WM_QUIT;
  uintptr_t p1 = msg.wParam;
  uintptr_t p2 = static_cast<uintptr_t>(msg.lParam);
  // The device's completion notices carry a WAVEHDR; hand on the WaveBuffer.
  if (msg.message == MM_WIM_DATA || msg.message == MM_WOM_DONE) {
    auto* header = reinterpret_cast<WAVEHDR*>(msg.lParam);
    auto* buffer = reinterpret_cast<WaveBuffer*>(header->dwUser);
    auto* native = reinterpret_cast<NativeHeader*>(header);  // header is the first member
    buffer->recorded = header->dwBytesRecorded;
    buffer->flags = header->dwFlags;
    if (msg.message == MM_WIM_DATA) {
      p1 = reinterpret_cast<uintptr_t>(buffer);
      p2 = 0;
    } else {
      if (native->device != nullptr && native->device->out != nullptr) {
        ::waveOutUnprepareHeader(native->device->out, header, sizeof(WAVEHDR));
      }
      p1 = reinterpret_cast<uintptr_t>(native->device);
      p2 = reinterpret_cast<uintptr_t>(buffer);
    }
  }
  if (message) *message = msg.message;
  if (param1) *param1 = p1;
  if (param2) *param2 = p2;
}

// ---- Wave devices ---------------------------------------------------------------

namespace {

WAVEFORMATEX MonitorFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 8000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 32000;
  return format;
}

}  // namespace

WaveDevice OpenWaveIn(MessageQueue notify) {
  if (notify == nullptr) return nullptr;
  WAVEFORMATEX format = MonitorFormat();
  HWAVEIN in = nullptr;
  if (::waveInOpen(&in, WAVE_MAPPER, &format, notify->thread_id, 0, CALLBACK_THREAD) !=
      MMSYSERR_NOERROR) {
    return nullptr;
  }
  auto* device = new WaveDeviceObject{true};
  device->in = in;
  return device;
}

WaveDevice OpenWaveOut(MessageQueue notify) {
  if (notify == nullptr) return nullptr;
  WAVEFORMATEX format = MonitorFormat();
  HWAVEOUT out = nullptr;
  if (::waveOutOpen(&out, WAVE_MAPPER, &format, notify->thread_id, 0, CALLBACK_THREAD) !=
      MMSYSERR_NOERROR) {
    return nullptr;
  }
  auto* device = new WaveDeviceObject{false};
  device->out = out;
  return device;
}

bool WaveInQueue(WaveDevice device, WaveBuffer* buffer) {
  if (device == nullptr || device->in == nullptr || buffer == nullptr) return false;
  NativeHeader* native = HeaderOf(device, buffer);
  if (native == nullptr) return false;
  if (native->header.dwFlags & WHDR_PREPARED) {
    ::waveInUnprepareHeader(device->in, &native->header, sizeof(WAVEHDR));
  }
  FillHeader(native, buffer);
  native->header.dwFlags = 0;
  if (::waveInPrepareHeader(device->in, &native->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    return false;
  }
  return ::waveInAddBuffer(device->in, &native->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

bool WaveInStart(WaveDevice device) {
  return device != nullptr && device->in != nullptr &&
         ::waveInStart(device->in) == MMSYSERR_NOERROR;
}

bool WaveOutWrite(WaveDevice device, WaveBuffer* buffer) {
  if (device == nullptr || device->out == nullptr || buffer == nullptr) return false;
  NativeHeader* native = HeaderOf(device, buffer);
  if (native == nullptr) return false;
  FillHeader(native, buffer);
  native->header.dwFlags = 0;
  if (::waveOutPrepareHeader(device->out, &native->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    return false;
  }
  return ::waveOutWrite(device->out, &native->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

void WaveReset(WaveDevice device) {
  if (device == nullptr) return;
  if (device->in != nullptr) ::waveInReset(device->in);
  if (device->out != nullptr) ::waveOutReset(device->out);
}

void WaveClose(WaveDevice device) {
  if (device == nullptr) return;
  for (NativeHeader& h : g_headers) {
    if (!h.in_use.load() || h.device != device) continue;
    if (h.header.dwFlags & WHDR_PREPARED) {
      if (device->in != nullptr) ::waveInUnprepareHeader(device->in, &h.header, sizeof(WAVEHDR));
      if (device->out != nullptr) ::waveOutUnprepareHeader(device->out, &h.header, sizeof(WAVEHDR));
    }
    // A notice still queued keeps reading valid memory; the slot only
    // forgets its device.
    h.device = nullptr;
    h.in_use.store(false);
  }
  if (device->in != nullptr) ::waveInClose(device->in);
  if (device->out != nullptr) ::waveOutClose(device->out);
  delete device;
}

}  // namespace quelltap::os

#endif  // !QUELLTAP_SIM
