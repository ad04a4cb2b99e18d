// What a device sends: USB identification and status packets and blocks of
// any claimed line count, ZQ5810 blocks of any card type, ADC-family audio
// and ADC codes of any card type and line count, and the version buffer and
// class bits a PCI card answers its bring-up with. Nothing may be written
// outside the card's 16-line state (ASan watches) and no line index may
// reach 16.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/alaw.h"
#include "core/card.h"
#include "core/process.h"
#include "linestate/linestate.h"
#include "pci/pci.h"
#include "pci/pci_internal.h"
#include "platform/os.h"
#include "quelltap/sim.h"
#include "usb/acquisition.h"

using namespace quelltap;

namespace {

CardRecord& FreshCard(uint32_t handle) {
  CardRecord& card = g_card_table[0];
  card.DeviceHandle.store(handle);
  card.line_count.store(16);
  core::InitLines(card);
  card.ident_received.store(0);
  card.line_analysis.store(1);  // as after the per-card start: windows run
  card.status_index = 0;
  card.pci.sub_block = 0;
  return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    os::SetLogSink([](const char*, size_t, void*) {}, nullptr);
    codec::BuildAlawTable();
    QSim_SetSpeed(0);
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 4;
  if (mode == 3) {
    // Bring-up of one ZQ5810 card answering every reset with these bytes.
    QSim_Reset();
    const uint32_t device = QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
    uint8_t version[32] = {};
    std::memcpy(version, data + 1, size - 1 < 32 ? size - 1 : 32);
    QSim_SetPciVersionBuffer(device, version);
    QSim_SetPciCardClass(device, data[size - 1]);
    // An unidentified card keeps the count its slot held; every per-line
    // loop is bounded to 16 lines (ASan watches the rest).
    if (pci::BringUp()) pci::Release();
    QSim_Reset();
    return 0;
  }
  const uint8_t claim = data[1];
  const uint8_t* body = data + 2;
  const size_t bytes = size - 2;
  CardRecord& card = FreshCard(0x100 + mode);

  if (mode == 0) {
    // Packets first (the first one that carries the signature identifies
    // the box with whatever count it claims), then one block of that layout.
    size_t at = 0;
    for (; at + 8 <= bytes && at < 8 * 40; at += 8) {
      uint8_t packet[8];
      std::memcpy(packet, body + at, 8);
      usb::HandleStatusPacket(card, packet);
    }
    usb::SpreadBlock(card, card.line_count.load(), body + at, bytes - at);
    usb::SpreadBlock(card, claim, body, bytes);
    linestate::UsbWindow(card);
  } else if (mode == 1) {
    card.card_type.store(claim);
    card.line_count.store(static_cast<uint8_t>(pci::Zq5810Lines(claim)));
    const uint32_t lines = pci::Zq5810Lines(claim);
    if (lines != 0) {
      std::vector<uint8_t> block(pci::Zq5810BlockBytes(lines), 0x55);
      std::memcpy(block.data(), body, bytes < block.size() ? bytes : block.size());
      for (int i = 0; i < 3; ++i) {
        pci::DemuxZq5810(card, block.data(), lines);
        card.pci.sub_block = static_cast<uint32_t>(i + 1) % 3;
      }
    }
    linestate::Zq5810Window(card);
  } else {
    card.card_type.store(claim);
    card.line_count.store(bytes > 0 ? body[0] : 0);
    std::vector<uint8_t> audio(2560, 0xD5);
    std::memcpy(audio.data(), body, bytes < audio.size() ? bytes : audio.size());
    pci::DemuxAdcAudio(card, audio.data());
    uint8_t codes[16] = {}, second[16] = {};
    for (size_t i = 0; i < 16 && i < bytes; ++i) codes[i] = body[bytes - 1 - i];
    for (size_t i = 0; i < 16 && 16 + i < bytes; ++i) second[i] = body[bytes - 17 - i];
    for (int block = 0; block < 16; ++block) {
      linestate::AdcSingle(card, codes);
      linestate::AdcDual(card, codes, second);
    }
  }
  card.DeviceHandle.store(kFreeSlot);
  return 0;
}
