// Virtual CH365 PCI cards behind the PCI operations of chips.h: ZQ5810 cards
// (control register, version buffer, 20 ms blocks with voltages and trailer)
// and ADC-family cards (class bits, A-law memory window, ADC port), wired as
// platform/wiring.h describes.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/chips.h"
#include "platform/sim/clock.h"
#include "platform/sim/line_model.h"
#include "platform/sim/world.h"
#include "platform/wiring.h"
#include "quelltap/sim.h"

namespace quelltap::chips {
namespace {

constexpr uint32_t kSlots = 16;
constexpr uint64_t kBlockNs = 20 * sim::kNsPerMs;
constexpr uint64_t kGridOffsetNs = 10 * sim::kNsPerMs;
constexpr uint32_t kInterruptHandleBase = 0x365000u;
constexpr uint32_t kMemWindowBytes = 2560;
constexpr uint32_t kZqMaxBlock = 2648;

uint32_t AdcLines(uint8_t card_class) {
  switch (card_class) {
    case 0x45:
    case 0x85: return 4;
    case 0x43:
    case 0x81:
    case 0x83: return 8;
    default: return 16;
  }
}

// G.711 A-law of a 16-bit sample.
uint8_t LinearToAlaw(int16_t sample) {
  int value = sample >> 3;  // 13 significant bits
  uint8_t mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  static constexpr int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int segment = 0;
  while (segment < 8 && value > kSegmentEnd[segment]) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = segment << 4;
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

uint8_t VoltageCode(double volts) {
  const long code = std::lround(128.0 + volts * 1.28);
  return static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

uint8_t AdcCode(double volts) {
  const long code = std::lround(127.0 + volts * 2.42);
  return static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

struct SimCard {
  bool present = false;
  uint32_t device = 0;
  uint32_t kind = QSIM_PCI_ZQ5810;
  uint32_t reported_lines = 0;  // ZQ5810: what the version buffer says
  uint32_t lines = 0;           // lines of the block layout
  uint8_t card_class = 0;
  bool open = false;
  bool interrupt_open = false;

  // Faults.
  uint32_t garbage_resets = 0;
  uint32_t bad_trailers = 0;
  bool stalled = false;
  // An abort cancels only a wait in progress, as with the driver; otherwise
  // it is kept for the next wait.
  bool abort_only_in_progress = false;
  uint32_t waits_in_progress = 0;

  bool cpu_running = false;          // ZQ5810 processor
  bool acquisition_running = false;  // ADC family: 0 then 7 on the data port
  uint8_t last_port0 = 0xFF;
  bool version_garbage = false;
  bool version_armed = false;
  bool version_given = false;  // QSim_SetPciVersionBuffer: these bytes at every reset
  uint8_t version_bytes[32] = {};
  uint32_t blocks_made = 0;

  // Read by the interrupt wait's condition under the clock's lock.
  std::atomic<uint64_t> next_due{sim::kNever};
  std::atomic<uint32_t> abort_pending{0};
  std::atomic<uint32_t> generation{0};

  uint8_t zq_block[kZqMaxBlock] = {};
  uint8_t memory[kMemWindowBytes] = {};
  uint8_t adc_codes[16] = {};
  uint32_t adc_cursor = 0;
  QSimPciCounters counters = {};
};

std::mutex g_mutex;  // guards every card's plain fields; never held across a clock wait
SimCard g_cards[kSlots];

uint32_t IoBase(uint32_t slot) { return 0xD000u + slot * 0x100u; }
uint32_t MemBase(uint32_t slot) { return 0xF7000000u + slot * 0x10000u; }

void DevicePathOf(uint32_t slot, char (&path)[kPathBytes]) {
  std::snprintf(path, kPathBytes,
                "\\\\?\\pci#ven_4348&dev_5049&subsys_5049%04x#slot%02u#"
                "{57915835-a80c-42cf-afde-0ba0e6864d81}",
                slot, slot);
}

SimCard* CardAt(uint32_t index) {
  if (index >= kSlots || !g_cards[index].present) return nullptr;
  return &g_cards[index];
}

SimCard* CardOfDevice(uint32_t device) {
  for (SimCard& c : g_cards) {
    if (c.present && c.device == device) return &c;
  }
  return nullptr;
}

// The first interrupt time on the grid after `now`.
uint64_t GridAfter(uint64_t now) {
  const uint64_t k = now < kGridOffsetNs ? 0 : (now - kGridOffsetNs) / kBlockNs + 1;
  return kGridOffsetNs + k * kBlockNs;
}

// A ZQ5810 card whose version buffer names a bad line count also answers the
// ADC-family start, so that the library's handling of such a card (type 255)
// gets blocks to work on.
bool AnswersAdcStart(const SimCard& c) {
  return c.kind == QSIM_PCI_ADC ||
         (c.reported_lines != 4 && c.reported_lines != 8 && c.reported_lines != 16);
}

bool Interrupting(const SimCard& c) {
  if (c.stalled) return false;
  if (c.kind == QSIM_PCI_ZQ5810 && c.cpu_running) return true;
  return AnswersAdcStart(c) && c.acquisition_running;
}

// Call after any change that can start, stop or wake an interrupt wait; a
// card that keeps interrupting keeps its grid position.
void Reschedule(SimCard& c) {
  const bool on = Interrupting(c);
  const bool was_on = c.next_due.load() != sim::kNever;
  if (on != was_on) c.next_due.store(on ? GridAfter(sim::NowNs()) : sim::kNever);
  c.generation.fetch_add(1);
}

uint32_t ZqBlockBytes(uint32_t lines) { return (lines == 16 ? 2560 : 320 * lines) + 5 * lines + 8; }

void MakeZqBlock(SimCard& c, uint64_t t) {
  const uint32_t l = c.lines;
  int16_t audio[16][160];
  // The block holds the 20 ms before its interrupt.
  for (uint32_t n = 0; n < l; ++n) sim::TakeLineAudio(c.device, n, t - kBlockNs, audio[n], 160);
  uint8_t volts[16][5];
  for (uint32_t n = 0; n < l; ++n) {
    for (uint32_t i = 0; i < 5; ++i) {
      // Five samples spread over the 20 ms the block covers.
      volts[n][i] = VoltageCode(
          sim::LineVoltage(c.device, n, t - 16 * sim::kNsPerMs + i * 4 * sim::kNsPerMs));
    }
  }
  uint8_t* b = c.zq_block;
  uint32_t trailer_at;
  if (l == 16) {
    for (uint32_t g = 0; g < 5; ++g) {
      uint8_t* group = b + 528 * g;
      for (uint32_t f = 0; f < 32; ++f) {
        for (uint32_t s = 0; s < 16; ++s) {
          group[16 * f + s] = LinearToAlaw(audio[wiring::kZq5810Slots16[s]][32 * g + f]);
        }
      }
      for (uint32_t k = 0; k < 16; ++k) group[512 + k] = volts[wiring::kZq5810Rows16[k]][g];
    }
    trailer_at = 2640;
  } else {
    const uint8_t* slots = l == 4 ? wiring::kZq5810Slots4 : wiring::kZq5810Slots8;
    const uint8_t* rows = l == 4 ? wiring::kIdentity : wiring::kZq5810Rows8;
    for (uint32_t j = 0; j < 160; ++j) {
      for (uint32_t s = 0; s < l; ++s) {
        const auto v = static_cast<uint16_t>(audio[slots[s]][j]);
        b[2 * (l * j + s)] = static_cast<uint8_t>(v & 0xFF);
        b[2 * (l * j + s) + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    const uint32_t a = 320 * l;
    for (uint32_t i = 0; i < 5; ++i) {
      for (uint32_t k = 0; k < l; ++k) b[a + l * i + k] = volts[rows[k]][i];
    }
    trailer_at = a + 5 * l;
  }
  const bool bad = c.bad_trailers > 0;
  if (bad) --c.bad_trailers;
  b[trailer_at] = 0x55;
  b[trailer_at + 1] = bad ? 0xAB : 0xAA;
  // Bytes 2..7: the block number, which the library keeps but never reads.
  for (uint32_t i = 2; i < 8; ++i) {
    b[trailer_at + i] = static_cast<uint8_t>(uint64_t{c.blocks_made} >> (8 * (i - 2)));
  }
}

void MakeAdcBlock(SimCard& c, uint64_t t) {
  int16_t audio[160];
  for (uint32_t n = 0; n < 16; ++n) {
    sim::TakeLineAudio(c.device, n, t - kBlockNs, audio, 160);
    for (uint32_t j = 0; j < 160; ++j) c.memory[16 * j + n] = LinearToAlaw(audio[j]);
  }
}

void LatchAdcCodes(SimCard& c) {
  const uint8_t* reads = wiring::AdcReads(c.card_class);
  if (reads == nullptr) reads = wiring::kIdentity;
  const uint64_t now = sim::NowNs();
  for (uint32_t k = 0; k < 16; ++k) {
    c.adc_codes[k] = AdcCode(sim::LineVoltage(c.device, reads[k], now));
  }
  c.adc_cursor = 0;
  ++c.counters.adc_latches;
}

void MakeVersionBuffer(const SimCard& c, uint8_t (&out)[32]) {
  std::memset(out, 0, sizeof out);
  if (c.version_given) {
    std::memcpy(out, c.version_bytes, sizeof out);
    return;
  }
  if (c.version_garbage) {
    for (uint32_t i = 0; i < 32; ++i)
      out[i] = static_cast<uint8_t>(0x3C + 7 * i + c.counters.resets);
    return;
  }
  const uint32_t n = c.reported_lines % 100;
  char text[33];
  std::snprintf(text, sizeof text, "EL10%u%uZQ5810-V2.3", n / 10, n % 10);
  std::memcpy(out, text, std::strlen(text));
}

void ResetAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (SimCard& c : g_cards) {
    if (c.present) sim::DropDevice(c.device);
    c.present = false;
    c.open = false;
    c.interrupt_open = false;
    c.next_due.store(sim::kNever);
    c.abort_pending.store(1);
    c.generation.fetch_add(1);
  }
  for (SimCard& c : g_cards) sim::Notify(&c);
}

const sim::ResetRegistrar g_reset(ResetAll);

uint32_t Add(uint32_t slot, uint32_t kind, uint32_t lines_or_class) {
  if (kind != QSIM_PCI_ZQ5810 && kind != QSIM_PCI_ADC) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (slot == kSlots) {
    for (slot = 0; slot < kSlots && g_cards[slot].present; ++slot) {
    }
  }
  if (slot >= kSlots || g_cards[slot].present) return kInvalidHandle;
  SimCard& c = g_cards[slot];
  c.present = true;
  c.device = sim::NewDeviceId();
  c.kind = kind;
  if (kind == QSIM_PCI_ZQ5810) {
    c.reported_lines = lines_or_class;
    c.lines = lines_or_class == 4 || lines_or_class == 8 ? lines_or_class : 16;
    c.card_class = 0;
  } else {
    c.card_class = static_cast<uint8_t>(lines_or_class);
    c.reported_lines = 0;
    c.lines = AdcLines(c.card_class);
  }
  c.open = c.interrupt_open = false;
  c.garbage_resets = c.bad_trailers = 0;
  c.stalled = c.cpu_running = c.acquisition_running = false;
  c.abort_only_in_progress = false;
  c.waits_in_progress = 0;
  c.last_port0 = 0xFF;
  c.version_garbage = c.version_armed = false;
  c.blocks_made = 0;
  c.next_due.store(sim::kNever);
  c.abort_pending.store(0);
  c.generation.fetch_add(1);
  std::memset(c.zq_block, 0, sizeof c.zq_block);
  std::memset(c.memory, 0xD5, sizeof c.memory);
  for (uint8_t& code : c.adc_codes) code = 127;
  c.adc_cursor = 0;
  c.counters = {};
  return c.device;
}

void ChangeCard(uint32_t device, void (*change)(SimCard&, uint32_t), uint32_t value) {
  SimCard* c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    c = CardOfDevice(device);
    if (c == nullptr) return;
    change(*c, value);
  }
  sim::Notify(c);
}

}  // namespace

bool PciLibraryLoadable() { return sim::LibraryLoadable("CH365DLL.DLL"); }

bool PciOpen(uint32_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SimCard* c = CardAt(index);
  if (c == nullptr) return false;
  c->open = true;
  c->counters.open = 1;
  return true;
}

void PciClose(uint32_t index) {
  SimCard* c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    c = CardAt(index);
    if (c == nullptr) return;
    c->open = false;
    c->counters.open = 0;
    c->abort_pending.store(1);
    c->generation.fetch_add(1);
  }
  sim::Notify(c);
}

bool PciIoBase(uint32_t index, uint32_t* address) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (address == nullptr || CardAt(index) == nullptr || !g_cards[index].open) return false;
  *address = IoBase(index);
  return true;
}

bool PciMemBase(uint32_t index, uint32_t* address) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (address == nullptr || CardAt(index) == nullptr || !g_cards[index].open) return false;
  *address = MemBase(index);
  return true;
}

bool PciWriteIo(uint32_t index, uint32_t address, uint8_t value) {
  SimCard* c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    c = CardAt(index);
    if (c == nullptr || !c->open) return false;
    const uint32_t offset = address < 256 ? address : address - IoBase(index);
    const bool zq = c->kind == QSIM_PCI_ZQ5810;
    switch (offset) {
      case 241:
        if (!zq) break;
        if (value == 0) {
          c->cpu_running = false;
          ++c->counters.cpu_stops;
        } else if (value == 32) {
          c->cpu_running = false;
          ++c->counters.resets;
          c->version_garbage = c->garbage_resets > 0;
          if (c->garbage_resets > 0) --c->garbage_resets;
          c->version_armed = false;
        } else if (value == 64) {
          c->cpu_running = true;
          ++c->counters.cpu_starts;
        }
        break;
      case 250:
        if (zq && value == 18) c->version_armed = true;
        break;
      case 0:
        if (AnswersAdcStart(*c)) {
          if (value == 0) {
            c->acquisition_running = false;
          } else if (value == 7 && c->last_port0 == 0) {
            c->acquisition_running = true;
            ++c->counters.acquisition_starts;
          }
        }
        c->last_port0 = value;
        break;
      case 1:
        if (value == 0) LatchAdcCodes(*c);
        break;
      default: break;
    }
    Reschedule(*c);
  }
  sim::Notify(c);
  return true;
}

bool PciReadIo(uint32_t index, uint32_t port_address, void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SimCard* c = CardAt(index);
  if (c == nullptr || !c->open || buffer == nullptr || length > 32768) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, length);
  const uint32_t offset = port_address - IoBase(index);
  if (offset == 128) {
    // Bit i of the class in bit 0 of byte i; the other bits float.
    for (uint32_t i = 0; i < length && i < 8; ++i) {
      out[i] = static_cast<uint8_t>(0xA4 | ((c->card_class >> i) & 1));
    }
    return true;
  }
  if (offset != 0) return true;
  if (length == 32 && c->kind == QSIM_PCI_ZQ5810 && c->version_armed) {
    uint8_t version[32];
    MakeVersionBuffer(*c, version);
    std::memcpy(out, version, 32);
    c->version_armed = false;
    return true;
  }
  if (length == 32) {
    std::memset(out, 0xFF, length);  // no version buffer to give
    return true;
  }
  if (c->kind == QSIM_PCI_ZQ5810 && length == ZqBlockBytes(c->lines)) {
    std::memcpy(out, c->zq_block, length);
    return true;
  }
  if (length == 4) {
    out[3] = c->adc_codes[c->adc_cursor++ & 15];
    ++c->counters.adc_reads;
  }
  return true;
}

bool PciReadMem(uint32_t index, uint32_t address, void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SimCard* c = CardAt(index);
  if (c == nullptr || !c->open || buffer == nullptr || length > 32768) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t offset = address - MemBase(index);
  for (uint32_t i = 0; i < length; ++i) {
    out[i] = offset + i < kMemWindowBytes ? c->memory[offset + i] : 0;
  }
  return true;
}

bool PciSetInterruptCommand(uint32_t index, uint32_t, uint32_t, uint8_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SimCard* c = CardAt(index);
  if (c == nullptr || !c->open) return false;
  ++c->counters.interrupt_commands;
  return true;
}

bool PciDevicePath(uint32_t index, char (&path)[kPathBytes]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (CardAt(index) == nullptr) return false;
  DevicePathOf(index, path);
  return true;
}

uint32_t PciOpenInterrupt(const char* path) {
  if (path == nullptr) return kInvalidHandle;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    SimCard& c = g_cards[slot];
    if (!c.present) continue;
    char own[kPathBytes];
    DevicePathOf(slot, own);
    if (std::strcmp(own, path) != 0) continue;
    c.interrupt_open = true;
    c.counters.interrupt_open = 1;
    return kInterruptHandleBase + slot;
  }
  return kInvalidHandle;
}

void PciCloseInterrupt(uint32_t handle) {
  const uint32_t slot = handle - kInterruptHandleBase;
  SimCard* c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    c = CardAt(slot);
    if (c == nullptr) return;
    c->interrupt_open = false;
    c->counters.interrupt_open = 0;
    c->generation.fetch_add(1);
  }
  sim::Notify(c);
}

bool WaitInterrupt(uint32_t slot) {
  for (;;) {
    SimCard* c;
    uint64_t due;
    uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      c = CardAt(slot);
      if (c == nullptr || !c->interrupt_open) return false;
      // An abort is kept until a wait takes it, so one issued just before
      // the wait still ends it.
      if (c->abort_pending.exchange(0) != 0) return false;
      due = c->next_due.load();
      const uint64_t now = sim::NowNs();
      if (due != sim::kNever && now >= due) {
        ++c->blocks_made;
        ++c->counters.blocks;
        if (c->kind == QSIM_PCI_ZQ5810) MakeZqBlock(*c, due);
        if (AnswersAdcStart(*c)) MakeAdcBlock(*c, due);
        // Interrupts missed meanwhile are lost, as on the card.
        c->next_due.store(GridAfter(now));
        return true;
      }
      generation = c->generation.load();
    }
    sim::WaitUntil(c, due, [c, generation] {
      return c->abort_pending.load() != 0 || c->generation.load() != generation;
    });
  }
}

bool PciWaitInterrupt(uint32_t handle) {
  sim::MarkDeviceReader();
  const uint32_t slot = handle - kInterruptHandleBase;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (SimCard* c = CardAt(slot)) ++c->waits_in_progress;
  }
  const bool interrupted = WaitInterrupt(slot);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (SimCard* c = CardAt(slot); c != nullptr && c->waits_in_progress > 0) {
    // An abort that came too late for this wait cancelled nothing.
    if (--c->waits_in_progress == 0 && c->abort_only_in_progress) c->abort_pending.store(0);
  }
  return interrupted;
}

void PciAbortInterrupt(uint32_t index) {
  SimCard* c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    c = CardAt(index);
    if (c == nullptr) return;
    if (!c->abort_only_in_progress || c->waits_in_progress > 0) c->abort_pending.store(1);
    ++c->counters.aborts;
  }
  sim::Notify(c);
}

}  // namespace quelltap::chips

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL QSim_AddPciCard(uint32_t kind, uint32_t lines_or_class) {
  return chips::Add(chips::kSlots, kind, lines_or_class);
}

QT_API uint32_t QT_CALL QSim_AddPciCardAt(uint32_t slot, uint32_t kind, uint32_t lines_or_class) {
  if (slot >= chips::kSlots) return chips::kInvalidHandle;
  return chips::Add(slot, kind, lines_or_class);
}

QT_API void QT_CALL QSim_SetPciCardClass(uint32_t device, uint32_t card_class) {
  chips::ChangeCard(
      device, [](chips::SimCard& c, uint32_t v) { c.card_class = static_cast<uint8_t>(v); },
      card_class);
}

QT_API void QT_CALL QSim_SetPciGarbageResets(uint32_t device, uint32_t resets) {
  chips::ChangeCard(
      device, [](chips::SimCard& c, uint32_t v) { c.garbage_resets = v; }, resets);
}

QT_API void QT_CALL QSim_SetPciVersionBuffer(uint32_t device, const uint8_t* bytes) {
  std::lock_guard<std::mutex> lock(chips::g_mutex);
  chips::SimCard* c = chips::CardOfDevice(device);
  if (c == nullptr) return;
  c->version_given = bytes != nullptr;
  if (bytes != nullptr) std::memcpy(c->version_bytes, bytes, sizeof c->version_bytes);
}

QT_API void QT_CALL QSim_SetPciBadTrailers(uint32_t device, uint32_t blocks) {
  chips::ChangeCard(
      device, [](chips::SimCard& c, uint32_t v) { c.bad_trailers = v; }, blocks);
}

QT_API void QT_CALL QSim_SetPciStalled(uint32_t device, int32_t stalled) {
  chips::ChangeCard(
      device,
      [](chips::SimCard& c, uint32_t v) {
        c.stalled = v != 0;
        chips::Reschedule(c);
      },
      stalled != 0 ? 1u : 0u);
}

QT_API void QT_CALL QSim_SetPciAbortOnlyInProgress(uint32_t device, int32_t on) {
  chips::ChangeCard(
      device, [](chips::SimCard& c, uint32_t v) { c.abort_only_in_progress = v != 0; },
      on != 0 ? 1u : 0u);
}

QT_API int32_t QT_CALL QSim_GetPciCounters(uint32_t device, QSimPciCounters* counters) {
  std::lock_guard<std::mutex> lock(chips::g_mutex);
  const chips::SimCard* c = chips::CardOfDevice(device);
  if (c == nullptr) return 0;
  if (counters != nullptr) *counters = c->counters;
  return 1;
}

}  // extern "C"
