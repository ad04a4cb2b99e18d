// Virtual CH375 USB boxes behind the USB operations of chips.h.
//
// A box makes its data lazily from the simulated clock: when the driver's
// buffer is asked about, the box appends the blocks that have fallen due
// since it started (one per 20 ms), each from the line audio of its own 20 ms;
// an interrupt read waits on the clock for the next status packet that
// completes a voltage window, and the packets before it follow at once, each
// with the voltages of its own time. So the stream depends only on simulated
// time, never on how fast the host runs or when the reader asks. A block
// reader that finds too little buffered tells the clock when the next block
// is due, so that its empty polls until then cost nothing.
//
// Locking: g_mutex guards every box and handle. The clock's wait conditions
// read only atomics (never g_mutex), so Notify may be called with g_mutex
// held. Device-change reports go to the thread that registered the callback
// and reach it only while that thread waits for window messages
// (QSim_GetMessage), as the chip library's hidden window of that thread does
// on Windows. The callback runs under g_notify_mutex only, which lets
// UsbSetNotify(nullptr) return only when no callback is in flight. Line
// audio generators (QSim_SetLineAudioSource) run under g_mutex while a block
// is made: they must not call the USB simulator.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/chips.h"
#include "platform/chips/sim/usb_alaw.h"
#include "platform/sim/clock.h"
#include "platform/sim/line_model.h"
#include "platform/sim/world.h"
#include "platform/wiring.h"
#include "quelltap/sim.h"

namespace quelltap::sim {
namespace {

constexpr uint64_t kBlockNs = 20 * kNsPerMs;
constexpr size_t kPacketBytes = 64;
constexpr uint64_t kBufferBlocks = 160;  // 3.2 s of blocks
constexpr uint32_t kVersion = 34;

struct Box {
  uint32_t id = 0;
  std::string path;
  uint8_t ident[8] = {'E', 'L', 9, 0, '0', '4', 0, 0};
  uint32_t faults = 0;
  uint64_t status_period_ns = 4 * kNsPerMs;
  uint32_t generation = 0;  // bumped at each plug-in: older handles are dead
  std::atomic<bool> present{true};

  int open_count = 0;
  bool exclusive = false;
  bool buf_upload = false;

  bool started = false;
  bool ident_pending = false;
  uint64_t block_anchor = 0;  // blocks fall due at anchor + (n + 1) * 20 ms
  uint64_t blocks_made = 0;
  uint64_t blocks_paused_at = 0;
  uint64_t status_anchor = 0;  // packet k is due at anchor + (k + 1) * period
  uint64_t status_taken = 0;
  uint64_t status_paused_at = 0;
  // Time of the next interrupt packet, kNever when none will come; read by
  // the clock's wait condition.
  std::atomic<uint64_t> next_packet_ns{kNever};
  // When a waiting reader is woken for it: the packet that ends a window.
  std::atomic<uint64_t> wake_packet_ns{kNever};
  uint32_t garbage_seed = 0x2545F491u;
  // What the box's reader needs for a block: by the line count of the
  // identification it was given (none before, none for a foreign signature).
  int32_t reader_packets = 0;

  std::vector<uint8_t> buffer;  // ring of whole packets
  size_t head = 0, size = 0;    // bytes
  uint64_t dropped_packets = 0;
  uint64_t blocks_sent = 0;

  uint32_t LineCount() const {
    return static_cast<uint32_t>(((ident[4] - 0x30) * 10 + (ident[5] - 0x30)) & 0xFF);
  }
};

struct Handle {
  std::shared_ptr<Box> box;
  uint32_t generation = 0;
  std::atomic<bool> open{true};
  uint32_t interrupt_ms = 1000;
};

std::mutex g_mutex;
std::map<uint32_t, std::shared_ptr<Box>> g_boxes;       // by device id
std::vector<std::shared_ptr<Box>> g_present;            // enumeration order
std::map<uint32_t, std::shared_ptr<Handle>> g_handles;  // by handle value
uint32_t g_next_handle = 0x104;
uint32_t g_next_serial = 1;

std::mutex g_notify_mutex;
chips::UsbNotify g_notify = nullptr;
// The registering thread, and the number of the registration: a report
// still on its way when the callback is replaced or cancelled is dropped.
uint32_t g_notify_thread = 0;
uint32_t g_notify_generation = 0;  // 24 bits

// While held (QSim_HoldUsbNotify), device changes queue up here, so that a
// test can set up a new box completely before the library hears of it.
bool g_notify_held = false;
std::vector<uint32_t> g_held_events;

// On the registering thread, within its wait for messages.
void DeliverReport(uint32_t report) {
  std::lock_guard<std::mutex> lock(g_notify_mutex);
  if (g_notify != nullptr && (report >> 8) == g_notify_generation) g_notify(report & 0xFF);
}

void Announce(uint32_t event) {
  uint32_t thread = 0;
  uint32_t report = 0;
  {
    std::lock_guard<std::mutex> lock(g_notify_mutex);
    if (g_notify_held) {
      g_held_events.push_back(event);
      return;
    }
    if (g_notify == nullptr) return;
    thread = g_notify_thread;
    report = (g_notify_generation << 8) | event;
  }
  PostThreadWork(thread, DeliverReport, report);
}

uint32_t PacketsPerBlock(uint32_t n) {
  if (n == 1) return 10;
  if (n == 16) return 40;
  return n * 5;
}

uint8_t VoltageCode(double volts) {
  const double code = std::lround(128.0 + volts * 1.28);
  if (code < 0) return 0;
  if (code > 255) return 255;
  return static_cast<uint8_t>(code);
}

void ClearBuffer(Box& b) {
  b.head = 0;
  b.size = 0;
}

// The driver's buffer, sized for the box's current layout.
void EnsureBuffer(Box& b) {
  if (!b.buffer.empty()) return;
  const uint64_t packets = PacketsPerBlock(b.LineCount());
  b.buffer.assign(std::max<uint64_t>(packets, 1) * kPacketBytes * kBufferBlocks, 0);
  ClearBuffer(b);
}

void AppendBlock(Box& b, const uint8_t* bytes, size_t count) {
  if (count == 0) return;  // a line count of 0 sends empty blocks
  EnsureBuffer(b);
  if (b.buffer.size() - b.size < count) {
    b.dropped_packets += count / kPacketBytes;
    return;
  }
  // The ring in at most two pieces.
  const size_t at = (b.head + b.size) % b.buffer.size();
  const size_t first = std::min(count, b.buffer.size() - at);
  std::memcpy(b.buffer.data() + at, bytes, first);
  std::memcpy(b.buffer.data(), bytes + first, count - first);
  b.size += count;
}

// Makes one block of the box's layout from its lines' audio from `start` on.
void MakeBlock(Box& b, uint64_t start, std::vector<uint8_t>& out) {
  const uint32_t n = b.LineCount();
  out.assign(size_t{PacketsPerBlock(n)} * kPacketBytes, 0);
  if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16) {
    for (uint8_t& byte : out) byte = 0xA5;  // nothing the library may take
    return;
  }
  int16_t audio[kModelLines][160];
  for (uint32_t line = 0; line < n; ++line) TakeLineAudio(b.id, line, start, audio[line], 160);
  for (size_t j = 0; j < 160; ++j) {
    switch (n) {
      case 1:
      case 2:
        for (uint32_t line = 0; line < n; ++line) {
          const uint16_t s = static_cast<uint16_t>(audio[line][j]);
          out[j * 4 + line * 2] = static_cast<uint8_t>(s >> 8);
          out[j * 4 + line * 2 + 1] = static_cast<uint8_t>(s);
        }
        break;
      case 4:
      case 8: {
        const uint8_t* order = n == 4 ? wiring::kUsbFrame4 : wiring::kUsbFrame8;
        for (uint32_t pos = 0; pos < n; ++pos) {
          const uint16_t s = static_cast<uint16_t>(audio[order[pos]][j]);
          out[j * n * 2 + pos * 2] = static_cast<uint8_t>(s);
          out[j * n * 2 + pos * 2 + 1] = static_cast<uint8_t>(s >> 8);
        }
        break;
      }
      case 16:
        for (uint32_t pos = 0; pos < 16; ++pos) {
          out[j * 16 + pos] = LinearToAlaw(audio[wiring::kUsbFrame16[pos]][j]);
        }
        break;
    }
  }
}

// Appends the blocks due by `now`.
void Produce(Box& b, uint64_t now) {
  if (!b.started || (b.faults & QSIM_USB_STOP_BLOCKS) != 0 || now < b.block_anchor) return;
  const uint64_t due = (now - b.block_anchor) / kBlockNs;
  if (!b.buf_upload) {
    b.blocks_made = due;  // nobody collects them
    return;
  }
  std::vector<uint8_t> block;
  for (; b.blocks_made < due; ++b.blocks_made) {
    MakeBlock(b, b.block_anchor + b.blocks_made * kBlockNs, block);
    const size_t before = b.size;
    AppendBlock(b, block.data(), block.size());
    if (b.size != before || block.empty()) ++b.blocks_sent;
  }
}

// The packets the box's reader waits for before it reads a block.
int32_t ReaderPacketsPerBlock(const Box& b) { return b.started ? b.reader_packets : 0; }

// When the next block goes into the driver's buffer (Produce has run).
uint64_t NextBlockDue(const Box& b, uint64_t now) {
  if (!b.started || !b.buf_upload || (b.faults & QSIM_USB_STOP_BLOCKS) != 0) return kNever;
  if (now < b.block_anchor) return b.block_anchor + kBlockNs;
  return b.block_anchor + (b.blocks_made + 1) * kBlockNs;
}

// Packets the reader takes in one go: its voltage analysis runs once per 16
// advances of the stage (32 half packets of a 16-line box), so only the
// packet that completes a window needs to be taken at its own time; the ones
// before it carry their own times' voltages whenever they are made.
uint64_t PacketsPerWakeUp(const Box& b) {
  if (b.reader_packets == 0 || (b.faults & QSIM_USB_GARBAGE_STATUS) != 0) return 1;
  return b.LineCount() == 16 ? 32 : 16;
}

void UpdateNextPacket(Box& b) {
  uint64_t next = kNever;
  uint64_t wake = kNever;
  if (b.present.load() && b.started) {
    if (b.ident_pending) {
      next = wake = b.status_anchor;
    } else if ((b.faults & QSIM_USB_STOP_STATUS) == 0) {
      next = b.status_anchor + (b.status_taken + 1) * b.status_period_ns;
      const uint64_t n = PacketsPerWakeUp(b);
      wake = b.status_anchor + (b.status_taken / n + 1) * n * b.status_period_ns;
    }
  }
  b.next_packet_ns.store(next);
  b.wake_packet_ns.store(wake);
  Notify(&b);
}

void MakeStatus(Box& b, uint64_t k, uint64_t t, uint8_t (&p)[8]) {
  std::memset(p, 0, sizeof p);
  if ((b.faults & QSIM_USB_GARBAGE_STATUS) != 0) {
    for (uint8_t& byte : p) {
      b.garbage_seed = b.garbage_seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(b.garbage_seed >> 24);
    }
    return;
  }
  auto code = [&](uint32_t line) { return VoltageCode(LineVoltage(b.id, line, t)); };
  switch (b.LineCount()) {
    case 1:
    case 2:
      p[0] = 1;
      p[1] = code(0);
      p[2] = code(1);
      break;
    case 4:
      for (uint32_t i = 0; i < 4; ++i) p[i] = code(3 - i);
      break;
    case 16: {
      const uint32_t half = static_cast<uint32_t>(k & 1);
      for (uint32_t i = 0; i < 8; ++i) p[i] = code(wiring::kUsbRows16[half * 8 + i]);
      p[0] = static_cast<uint8_t>((p[0] & 0xFE) | half);
      break;
    }
    default:
      for (uint32_t i = 0; i < 8; ++i) p[i] = code(i);
      break;
  }
}

void StartBox(Box& b, uint64_t now) {
  b.started = true;
  b.ident_pending = true;
  b.reader_packets = 0;
  b.block_anchor = now;
  b.blocks_made = 0;
  b.status_anchor = now;
  b.status_taken = 0;
  b.blocks_paused_at = b.status_paused_at = now;
  b.dropped_packets = 0;
  b.blocks_sent = 0;
  ClearBuffer(b);
  UpdateNextPacket(b);
}

void StopBox(Box& b) {
  b.started = false;
  b.ident_pending = false;
  ClearBuffer(b);
  UpdateNextPacket(b);
}

// The open handle's box, or nullptr (caller holds g_mutex).
Handle* FindHandle(uint32_t handle) {
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return nullptr;
  Handle* h = it->second.get();
  if (!h->open.load() || !h->box->present.load() || h->generation != h->box->generation)
    return nullptr;
  return h;
}

void CloseLocked(Handle& h) {
  if (!h.open.exchange(false)) return;
  Box& b = *h.box;
  if (h.generation == b.generation && b.open_count > 0 && --b.open_count == 0) {
    b.exclusive = false;
    b.buf_upload = false;
    StopBox(b);
  }
  Notify(&b);
}

void ResetAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& [value, h] : g_handles) h->open.store(false);
  for (auto& [id, b] : g_boxes) {
    b->present.store(false);
    b->next_packet_ns.store(kNever);
    b->wake_packet_ns.store(kNever);
    Notify(b.get());
  }
  g_handles.clear();
  g_boxes.clear();
  g_present.clear();
  g_next_serial = 1;
  std::lock_guard<std::mutex> notify_lock(g_notify_mutex);
  g_notify_held = false;
  g_held_events.clear();
}
const ResetRegistrar g_reset(ResetAll);

Box* FindBox(uint32_t device) {
  auto it = g_boxes.find(device);
  return it == g_boxes.end() ? nullptr : it->second.get();
}

}  // namespace
}  // namespace quelltap::sim

namespace quelltap::chips {

using sim::g_mutex;

bool UsbLibraryLoadable() { return sim::LibraryLoadable("CH375DLL.DLL"); }

bool UsbDeviceName(uint32_t index, char (&path)[kPathBytes]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (index >= sim::g_present.size()) return false;
  std::snprintf(path, kPathBytes, "%s", sim::g_present[index]->path.c_str());
  return true;
}

uint32_t UsbOpen(const char* path) {
  if (path == nullptr) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& box : sim::g_present) {
    sim::Box& b = *box;
    if (b.path != path) continue;
    if ((b.faults & QSIM_USB_OPEN_FAILS) != 0 || b.exclusive || b.open_count >= 2)
      return kInvalidHandle;
    if (b.open_count == 1 && (b.faults & QSIM_USB_SECOND_OPEN_FAILS) != 0) return kInvalidHandle;
    auto h = std::make_shared<sim::Handle>();
    h->box = box;
    h->generation = b.generation;
    const uint32_t value = sim::g_next_handle;
    sim::g_next_handle += 4;
    sim::g_handles[value] = h;
    ++b.open_count;
    return value;
  }
  return kInvalidHandle;
}

void UsbClose(uint32_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = sim::g_handles.find(handle);
  if (it == sim::g_handles.end()) return;
  sim::CloseLocked(*it->second);
  sim::g_handles.erase(it);
}

bool UsbSetTimeouts(uint32_t handle, uint32_t, uint32_t, uint32_t, uint32_t interrupt_ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr) return false;
  h->interrupt_ms = interrupt_ms;
  return true;
}

bool UsbSetExclusive(uint32_t handle, bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr) return false;
  h->box->exclusive = on;
  return true;
}

bool UsbSetBufUpload(uint32_t handle, bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr) return false;
  sim::Box& b = *h->box;
  // The driver starts and ends its buffer empty; blocks due before the
  // switch are gone.
  sim::Produce(b, sim::NowNs());
  sim::ClearBuffer(b);
  b.buf_upload = on;
  return true;
}

int32_t UsbQueryBufUpload(uint32_t handle) {
  sim::MarkBlockReader();
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr) return -1;
  sim::Box& b = *h->box;
  const uint64_t now = sim::NowNs();
  int32_t count = -1;
  if ((b.faults & QSIM_USB_READS_FAIL) == 0 && b.buf_upload) {
    sim::Produce(b, now);
    count = static_cast<int32_t>(b.size / sim::kPacketBytes);
  }
  // Short of a block, the reader finds the same until the next block falls
  // due; anything else that changes the count comes from outside the box's
  // readers, which the clock sees.
  if (count < sim::ReaderPacketsPerBlock(b)) sim::IdleUntil(sim::NextBlockDue(b, now));
  return count;
}

bool UsbReadData(uint32_t handle, void* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr || (h->box->faults & QSIM_USB_READS_FAIL) != 0 || !h->box->buf_upload) {
    *length = 0;
    return false;
  }
  sim::Box& b = *h->box;
  sim::Produce(b, sim::NowNs());
  sim::EnsureBuffer(b);
  size_t count = *length > 4096 ? 4096 : *length;
  if (count > b.size) count = b.size;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t first = std::min(count, b.buffer.size() - b.head);
  std::memcpy(out, b.buffer.data() + b.head, first);
  std::memcpy(out + first, b.buffer.data(), count - first);
  b.head = (b.head + count) % b.buffer.size();
  b.size -= count;
  *length = static_cast<uint32_t>(count);
  return true;
}

bool UsbReadInter(uint32_t handle, void* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return false;
  sim::MarkDeviceReader();
  std::shared_ptr<sim::Handle> h;
  uint64_t timeout_at = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = sim::g_handles.find(handle);
    if (it == sim::g_handles.end() || sim::FindHandle(handle) == nullptr) return false;
    h = it->second;
    timeout_at = sim::NowNs() + uint64_t{h->interrupt_ms} * sim::kNsPerMs;
  }
  sim::Box* b = h->box.get();
  for (;;) {
    const uint64_t wake = b->wake_packet_ns.load();
    sim::WaitUntil(b, wake < timeout_at ? wake : timeout_at, [h, b] {
      const uint64_t now = sim::NowNs();
      return !h->open.load() || !b->present.load() || b->next_packet_ns.load() <= now ||
             b->wake_packet_ns.load() <= now;
    });
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!h->open.load() || !b->present.load() || h->generation != b->generation) return false;
    if ((b->faults & QSIM_USB_READS_FAIL) != 0) return false;
    const uint64_t now = sim::NowNs();
    if (b->next_packet_ns.load() <= now) {
      uint8_t packet[8];
      if (b->ident_pending) {
        std::memcpy(packet, b->ident, 8);
        b->ident_pending = false;
        const bool ours = b->ident[0] == 'E' && b->ident[1] == 'L';
        b->reader_packets = ours ? static_cast<int32_t>(sim::PacketsPerBlock(b->LineCount())) : 0;
      } else {
        const uint64_t k = b->status_taken++;
        sim::MakeStatus(*b, k, b->status_anchor + (k + 1) * b->status_period_ns, packet);
      }
      sim::UpdateNextPacket(*b);
      const uint32_t n = *length < 8 ? *length : 8;
      std::memcpy(buffer, packet, n);
      *length = n;
      return true;
    }
    if (now >= timeout_at) return false;
  }
}

bool UsbWriteAux(uint32_t handle, const void* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  sim::Handle* h = sim::FindHandle(handle);
  if (h == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  bool zero = *length == 8;
  for (uint32_t i = 0; zero && i < 8; ++i) zero = bytes[i] == 0;
  if (zero) {
    sim::Box& b = *h->box;
    if (b.started) {
      sim::StopBox(b);
    } else {
      sim::StartBox(b, sim::NowNs());
    }
  }
  return true;
}

uint32_t UsbVersion() { return sim::kVersion; }

bool UsbSetNotify(UsbNotify callback) {
  const uint32_t self = sim::CurrentThreadToken();
  std::lock_guard<std::mutex> lock(sim::g_notify_mutex);
  sim::g_notify = callback;
  sim::g_notify_thread = callback != nullptr ? self : 0;
  sim::g_notify_generation = (sim::g_notify_generation + 1) & 0xFFFFFFu;
  return true;
}

}  // namespace quelltap::chips

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL QSim_AddUsbBox(uint32_t line_count, uint32_t family) {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(sim::g_mutex);
    id = sim::NewDeviceId();
    auto box = std::make_shared<sim::Box>();
    box->id = id;
    const uint32_t count = line_count % 100;
    box->ident[2] = static_cast<uint8_t>(family);
    box->ident[4] = static_cast<uint8_t>('0' + count / 10);
    box->ident[5] = static_cast<uint8_t>('0' + count % 10);
    char path[chips::kPathBytes];
    std::snprintf(
        path, sizeof path,
        "\\\\?\\usb#vid_4348&pid_5537#6&1d2e3f40&0&%u#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        sim::g_next_serial++);
    box->path = path;
    sim::g_boxes[id] = box;
    sim::g_present.push_back(box);
  }
  sim::Announce(3);
  return id;
}

QT_API void QT_CALL QSim_SetUsbBoxIdent(uint32_t device, uint32_t index, uint32_t value) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  sim::Box* b = sim::FindBox(device);
  if (b == nullptr || index >= 8) return;
  b->ident[index] = static_cast<uint8_t>(value);
  b->buffer.clear();  // sized again for the new layout at the next switch-on
}

QT_API void QT_CALL QSim_HoldUsbNotify(int32_t hold) {
  std::vector<uint32_t> events;
  {
    std::lock_guard<std::mutex> lock(sim::g_notify_mutex);
    sim::g_notify_held = hold != 0;
    if (hold == 0) events.swap(sim::g_held_events);
  }
  for (const uint32_t event : events) sim::Announce(event);
}

QT_API void QT_CALL QSim_SetUsbBoxFault(uint32_t device, uint32_t fault, int32_t on) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  sim::Box* b = sim::FindBox(device);
  if (b == nullptr) return;
  const uint64_t now = sim::NowNs();
  const uint32_t before = b->faults;
  if ((fault & QSIM_USB_STOP_BLOCKS) != 0) {
    if (on && (before & QSIM_USB_STOP_BLOCKS) == 0) {
      sim::Produce(*b, now);
      b->blocks_paused_at = now;
    } else if (!on && (before & QSIM_USB_STOP_BLOCKS) != 0) {
      b->block_anchor += now - b->blocks_paused_at;  // the schedule goes on from here
    }
  }
  if ((fault & QSIM_USB_STOP_STATUS) != 0) {
    if (on && (before & QSIM_USB_STOP_STATUS) == 0) {
      b->status_paused_at = now;
    } else if (!on && (before & QSIM_USB_STOP_STATUS) != 0) {
      b->status_anchor += now - b->status_paused_at;
    }
  }
  b->faults = on ? (before | fault) : (before & ~fault);
  sim::UpdateNextPacket(*b);
}

QT_API void QT_CALL QSim_SetUsbStatusPeriodUs(uint32_t device, uint32_t period_us) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  sim::Box* b = sim::FindBox(device);
  if (b == nullptr || period_us == 0) return;
  // Keep the next packet's time: re-anchor the schedule on it.
  const uint64_t next = b->status_anchor + (b->status_taken + 1) * b->status_period_ns;
  b->status_period_ns = uint64_t{period_us} * 1000;
  b->status_anchor = next - (b->status_taken + 1) * b->status_period_ns;
  sim::UpdateNextPacket(*b);
}

QT_API int32_t QT_CALL QSim_UnplugUsbBox(uint32_t device) {
  {
    std::lock_guard<std::mutex> lock(sim::g_mutex);
    sim::Box* b = sim::FindBox(device);
    if (b == nullptr || !b->present.load()) return 0;
    b->present.store(false);
    for (auto it = sim::g_present.begin(); it != sim::g_present.end(); ++it) {
      if (it->get() == b) {
        sim::g_present.erase(it);
        break;
      }
    }
    b->open_count = 0;
    b->exclusive = false;
    b->buf_upload = false;
    sim::StopBox(*b);
    // The driver's buffer goes with the box; a box plugged in again gets a
    // new one when it is switched on.
    std::vector<uint8_t>().swap(b->buffer);
  }
  sim::Announce(1);
  sim::Announce(0);
  return 1;
}

QT_API int32_t QT_CALL QSim_PlugUsbBox(uint32_t device) {
  {
    std::lock_guard<std::mutex> lock(sim::g_mutex);
    auto it = sim::g_boxes.find(device);
    if (it == sim::g_boxes.end() || it->second->present.load()) return 0;
    sim::Box& b = *it->second;
    ++b.generation;
    b.present.store(true);
    sim::g_present.push_back(it->second);
  }
  sim::Announce(3);
  return 1;
}

QT_API int32_t QT_CALL QSim_UsbBoxStarted(uint32_t device) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  const sim::Box* b = sim::FindBox(device);
  return b != nullptr && b->started ? 1 : 0;
}

QT_API uint32_t QT_CALL QSim_UsbBoxBlocksSent(uint32_t device) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  sim::Box* b = sim::FindBox(device);
  if (b == nullptr) return 0;
  sim::Produce(*b, sim::NowNs());
  return static_cast<uint32_t>(b->blocks_sent);
}

QT_API uint32_t QT_CALL QSim_UsbBoxDroppedPackets(uint32_t device) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  sim::Box* b = sim::FindBox(device);
  if (b == nullptr) return 0;
  sim::Produce(*b, sim::NowNs());
  return static_cast<uint32_t>(b->dropped_packets);
}

QT_API uint32_t QT_CALL QSim_UsbBoxStatusPackets(uint32_t device) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  const sim::Box* b = sim::FindBox(device);
  return b == nullptr ? 0 : static_cast<uint32_t>(b->status_taken);
}

QT_API uint32_t QT_CALL QSim_UsbBoxOpenHandles(uint32_t device) {
  std::lock_guard<std::mutex> lock(sim::g_mutex);
  const sim::Box* b = sim::FindBox(device);
  return b == nullptr ? 0 : static_cast<uint32_t>(b->open_count);
}

}  // extern "C"
