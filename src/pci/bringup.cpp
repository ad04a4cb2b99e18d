// PCI bring-up (find, reset, identify), start and release.
#include <atomic>
#include <cstdio>

#include "codec/coder_states.h"
#include "core/process.h"
#include "linestate/linestate.h"
#include "pci/pci.h"
#include "pci/pci_internal.h"
#include "pci/stopwatch.h"
#include "pipeline/recording.h"
#include "platform/chips.h"
#include "platform/os.h"

namespace quelltap::pci {
namespace {

constexpr uint32_t kResetAttempts = 4;

// Type and lines of the ADC family by card class; false for a class not listed.
bool ClassType(uint32_t card_class, uint8_t* type, uint8_t* lines) {
  switch (card_class) {
    case 0x43:
    case 0x81:
    case 0x83: *lines = 8; break;
    case 0x44:
    case 0x82:
    case 0x84: *lines = 16; break;
    case 0x45:
    case 0x85: *lines = 4; break;
    default: return false;
  }
  *type = static_cast<uint8_t>(card_class);
  return true;
}

uint8_t ZqTypeOfLines(uint32_t lines) {
  switch (lines) {
    case 4: return 0x61;
    case 8: return 0x62;
    case 16: return 0x63;
    default: return 0xFF;
  }
}

void WriteControl(const CardRecord& card, uint8_t value) {
  chips::PciWriteIo(card.pci.index, kControlRegister, value);
}

// Up to four reset pulses until the card shows its version buffer.
void ResetAndIdentify(CardRecord& card, uint32_t n) {
  os::Log("\n\nZQ5810 Reset Card %d", static_cast<int>(n));
  WriteControl(card, kControlStop);
  os::SleepMs(1);
  for (uint32_t attempt = 1; attempt <= kResetAttempts; ++attempt) {
    WriteControl(card, kControlReset);
    os::SleepMs(1);
    WriteControl(card, kControlStop);
    os::SleepMs(1);
    chips::PciWriteIo(card.pci.index, kCommandPort, 18);
    uint8_t version[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    chips::PciReadIo(card.pci.index, card.pci.io_base + kDataPort, version, sizeof version);
    if (version[0] == 'E' && version[1] == 'L') {
      version[15] = 0;
      os::Log("\nCard_VertionBuffer=%s!!!", reinterpret_cast<const char*>(version));
      const auto count = static_cast<uint8_t>(10 * (version[4] - '0') + (version[5] - '0'));
      // A garbled count must not reach past the 16 lines a record holds.
      card.line_count.store(count > kMaxLines ? kMaxLines : count, std::memory_order_relaxed);
      card.card_type.store(ZqTypeOfLines(count), std::memory_order_relaxed);
      os::Log("\nCard %d Reset times=%d", static_cast<int>(n), static_cast<int>(attempt));
      return;
    }
    char bytes[16 * 3 + 1];
    int used = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      used +=
          std::snprintf(bytes + used, sizeof bytes - static_cast<size_t>(used), "%x,", version[i]);
    }
    os::Log("\nCard is not a ZQ5810\n");
    os::Log("%s", bytes);
    os::Log("\nCard %d Reset times=%d", static_cast<int>(n), static_cast<int>(attempt));
  }
}

}  // namespace

uint32_t Zq5810Lines(uint8_t card_type) {
  switch (card_type) {
    case 0x61: return 4;
    case 0x62: return 8;
    case 0x63: return 16;
    default: return 0;
  }
}

uint32_t ReadCardClass(CardRecord& card) {
  chips::PciWriteIo(card.pci.index, kAdcLatchPort, 0);
  uint8_t bits[8] = {};
  chips::PciReadIo(card.pci.index, card.pci.io_base + kClassPort, bits, sizeof bits);
  uint32_t card_class = 0;
  for (uint32_t i = 0; i < 8; ++i) card_class |= uint32_t{bits[i] & 1u} << i;
  return card_class;
}

bool BringUp() {
  if (!chips::PciLibraryLoadable()) {
    core::SetCardError("\nLoad DLL Error");
    return false;
  }
  os::Log("\n\nLoad CH365DLL OK!");
  core::ProcessState& st = core::g_state;
  st.card_count.store(0);
  uint32_t count = 0;
  for (uint32_t i = 0; i < kMaxCards && chips::PciOpen(i); ++i) {
    CardRecord& card = g_card_table[i];
    char path[chips::kPathBytes] = {};
    chips::PciDevicePath(i, path);
    SetDevicePath(card, path);
    card.pci.index = i;
    card.DeviceHandle.store(i, std::memory_order_release);
    st.card_count.store(++count);
  }
  if (count == 0) {
    core::SetCardError("Not  found PCI card");
    os::Log("\nNot  found PCI card");
    return false;
  }
  os::Log("\nUSEDCARD = %d", static_cast<int>(count));
  for (uint32_t i = 0; i < count; ++i) {
    CardRecord& card = g_card_table[i];
    chips::PciIoBase(i, &card.pci.io_base);
    chips::PciMemBase(i, &card.pci.mem_base);
    card.card_type.store(0xFF, std::memory_order_relaxed);
  }
  for (uint32_t i = 0; i < count; ++i) ResetAndIdentify(g_card_table[i], i);
  for (uint32_t i = 0; i < count; ++i) {
    CardRecord& card = g_card_table[i];
    if (card.card_type.load(std::memory_order_relaxed) != 0xFF) continue;
    uint8_t type = 0, lines = 0;
    if (ClassType(ReadCardClass(card), &type, &lines)) {
      card.card_type.store(type, std::memory_order_relaxed);
      card.line_count.store(lines, std::memory_order_relaxed);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const CardRecord& card = g_card_table[i];
    os::Log("\ncard%d channels=%d,Type=%x", static_cast<int>(i),
            static_cast<int>(card.line_count.load(std::memory_order_relaxed)),
            static_cast<unsigned>(card.card_type.load(std::memory_order_relaxed)));
  }
  return true;
}

void Start() {
  CalibrateTiming();
  os::Log("\nCountPerUs=%f", static_cast<double>(CountsPerUs()));
  ForEachPciCard([](CardRecord& card) {
    chips::PciWriteIo(card.pci.index, kDataPort, 0);
    chips::PciWriteIo(card.pci.index, kDataPort, 0);
  });
  ForEachPciCard([](CardRecord& card) {
    // Closed, not overwritten: a file still attached would leak for good.
    pipeline::CloseCardRecordings(card);
    core::InitLines(card);
    codec::ResetPlayDecoder();
    linestate::SetChannelTypes(card);
    StartInterruptThread(card);
  });
  ForEachPciCard([](CardRecord& card) {
    if (!IsZq5810(card.card_type.load(std::memory_order_relaxed))) return;
    WriteControl(card, kControlStart);
    os::SleepMs(100);
    os::Log("\nStart_cpu()");
  });
  StartWatchdog();
}

void Release() {
  ForEachPciCard([](CardRecord& card) {
    if (IsZq5810(card.card_type.load(std::memory_order_relaxed))) WriteControl(card, kControlStop);
  });
  StopTimers();
  StopInterruptThreads();
}

}  // namespace quelltap::pci
