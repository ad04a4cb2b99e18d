// The two threads of a started box: the block reader (audio, pipeline,
// caller-ID re-arm, usb_ok) and the status reader (identification, voltage
// stage, window analysis).
#include "usb/acquisition.h"

#include <cstring>

#include "codec/alaw.h"
#include "detect/detect.h"
#include "linestate/linestate.h"
#include "pipeline/pipeline.h"
#include "platform/chips.h"
#include "platform/os.h"
#include "platform/wiring.h"
#include "quelltap/quelltap.h"

namespace quelltap::usb {

std::atomic<uint32_t> g_usb_ok_threshold{2};

namespace {

// The block readers' buffers, one per slot: kept off the 4096-byte thread
// stack.
BlockBuffer g_block_buffers[kMaxCards];

int16_t BigEndian(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
int16_t LittleEndian(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint32_t PacketsPerBlock(uint32_t line_count) {
  if (line_count == 1) return 10;
  if (line_count == 16) return 40;
  return line_count * 5;
}

void SpreadBlock(CardRecord& card, uint32_t line_count, const uint8_t* block, size_t bytes) {
  if (bytes < size_t{PacketsPerBlock(line_count)} * kPacketBytes) return;
  switch (line_count) {
    case 1:
      for (size_t j = 0; j < kBlockSamples; ++j) card.line[0].input[j] = BigEndian(block + j * 4);
      break;
    case 2:
      for (size_t j = 0; j < kBlockSamples; ++j) {
        card.line[0].input[j] = BigEndian(block + j * 4);
        card.line[1].input[j] = BigEndian(block + j * 4 + 2);
      }
      break;
    case 4:
      for (size_t j = 0; j < kBlockSamples; ++j) {
        for (size_t pos = 0; pos < 4; ++pos) {
          card.line[wiring::kUsbFrame4[pos]].input[j] = LittleEndian(block + j * 8 + pos * 2);
        }
      }
      break;
    case 8:
      for (size_t j = 0; j < kBlockSamples; ++j) {
        for (size_t pos = 0; pos < 8; ++pos) {
          card.line[wiring::kUsbFrame8[pos]].input[j] = LittleEndian(block + j * 16 + pos * 2);
        }
      }
      break;
    case 16:
      for (size_t j = 0; j < kBlockSamples; ++j) {
        for (size_t pos = 0; pos < 16; ++pos) {
          card.line[wiring::kUsbFrame16[pos]].alaw_stage[j] = block[j * 16 + pos];
        }
      }
      for (LineRecord& line : card.line) {
        for (size_t j = 0; j < kBlockSamples; ++j)
          line.input[j] = codec::ExpandAlaw(line.alaw_stage[j]);
      }
      break;
    default: break;
  }
}

void RearmStep(CardRecord& card) {
  const uint32_t count = LineCount(card);
  for (uint32_t l = 0; l < count; ++l) linestate::StepCidRearm(card.line[l]);
}

bool BlockReaderStep(CardRecord& card, BlockBuffer& buffer) {
  const uint32_t handle = card.DeviceHandle.load(std::memory_order_relaxed);
  const uint32_t n = card.line_count.load(std::memory_order_acquire);
  const uint32_t packets = PacketsPerBlock(n);
  const int32_t buffered = chips::UsbQueryBufUpload(handle);
  if (buffered < 0 || static_cast<uint32_t>(buffered) < packets) {
    // The box's own latest block: another box's blocks say nothing of this one.
    const int64_t gap = int64_t{os::CalendarSeconds()} -
                        int64_t{card.last_block_seconds.load(std::memory_order_relaxed)};
    if (gap > int64_t{g_usb_ok_threshold.load(std::memory_order_relaxed)}) {
      card.usb_ok.store(0, std::memory_order_relaxed);
    }
    return false;
  }
  card.usb_ok.store(1, std::memory_order_relaxed);
  card.last_block_seconds.store(os::CalendarSeconds(), std::memory_order_relaxed);
  // The packets are known to be buffered: the reads' results are not
  // examined. A block longer than the buffer is read in pieces.
  size_t remaining = size_t{packets} * kPacketBytes;
  while (remaining > 0) {
    const size_t piece = remaining < kBlockBufferBytes ? remaining : kBlockBufferBytes;
    uint32_t length = static_cast<uint32_t>(piece);
    chips::UsbReadData(handle, buffer, &length);
    remaining -= piece;
  }
  SpreadBlock(card, n, buffer, kBlockBufferBytes);
  pipeline::RunPass(card);
  RearmStep(card);
  return true;
}

uint32_t BlockReaderProc(void* arg) {
  CardRecord& card = *static_cast<CardRecord*>(arg);
  // The box this thread serves: should the slot be released without waiting
  // for this thread and taken by another box, the thread still ends.
  const uint32_t handle = card.DeviceHandle.load(std::memory_order_acquire);
  const os::Event stopped = card.stopped_event.load(std::memory_order_acquire);
  const ptrdiff_t slot = &card - g_card_table;
  BlockBuffer& buffer =
      g_block_buffers[slot >= 0 && slot < static_cast<ptrdiff_t>(kMaxCards) ? slot : 0];
  while (card.running.load(std::memory_order_acquire) != 0 &&
         card.DeviceHandle.load(std::memory_order_acquire) == handle) {
    os::SleepMs(1);
    BlockReaderStep(card, buffer);
  }
  os::SetEvent(stopped);
  return 0;
}

void Identify(CardRecord& card, const uint8_t (&packet)[8]) {
  if (packet[0] != 'E' || packet[1] != 'L') return;
  const uint8_t count = static_cast<uint8_t>((packet[4] - 0x30) * 10 + (packet[5] - 0x30));
  const uint8_t family = static_cast<uint8_t>(packet[2] * 16);
  const uint8_t type = count == 16 ? family : static_cast<uint8_t>(family + count);
  card.line_count.store(count, std::memory_order_relaxed);
  card.card_type.store(type, std::memory_order_relaxed);
  card.ident_received.store(1, std::memory_order_release);
  char text[9];
  std::memcpy(text, packet, 8);
  text[8] = '\0';
  os::Log("\n\ndevice %d = %s,channel_num=%d,card_type=%2x\n",
          static_cast<int>(card.DeviceHandle.load(std::memory_order_relaxed)), text, count, type);
}

void DistributeStatus(CardRecord& card, const uint8_t (&p)[8]) {
  const uint8_t column = card.status_index;  // always below 16
  switch (card.line_count.load(std::memory_order_relaxed)) {
    case 1:
    case 2:
      if (p[0] == 0) return;
      card.line[0].voltage_stage[column] = p[1];
      card.line[1].voltage_stage[column] = p[2];
      break;
    case 4:
      for (size_t i = 0; i < 4; ++i) card.line[3 - i].voltage_stage[column] = p[i];
      break;
    case 8:
      for (size_t i = 0; i < 8; ++i) card.line[i].voltage_stage[column] = p[i];
      break;
    case 16:
      if ((p[0] & 1) == 0) {
        for (size_t i = 0; i < 8; ++i) card.line[i].voltage_stage[column] = p[i];
        return;
      }
      for (size_t i = 0; i < 8; ++i) card.line[8 + i].voltage_stage[column] = p[i];
      break;
    default: return;
  }
  card.status_index = static_cast<uint8_t>((column + 1) % 16);
  // Before the per-card start the line state is not the box's yet: a window
  // then would post transitions the application cannot act on.
  if (card.status_index == 0 && card.line_analysis.load(std::memory_order_acquire) != 0) {
    linestate::UsbWindow(card);
  }
}

void HandleStatusPacket(CardRecord& card, const uint8_t (&packet)[8]) {
  if (card.ident_received.load(std::memory_order_relaxed) == 0) {
    Identify(card, packet);
  } else {
    DistributeStatus(card, packet);
  }
}

bool StatusReaderStep(CardRecord& card, uint32_t handle) {
  uint8_t packet[8] = {};
  uint32_t length = sizeof packet;
  if (!chips::UsbReadInter(handle, packet, &length)) return false;
  if (length == 0) return true;
  std::memcpy(card.last_status_packet, packet, sizeof packet);
  HandleStatusPacket(card, packet);
  return true;
}

uint32_t StatusReaderProc(void* arg) {
  CardRecord& card = *static_cast<CardRecord*>(arg);
  // Bound to the handle it started with: a slot released and taken again
  // does not get a second reader.
  const uint32_t handle = card.interrupt_handle.load(std::memory_order_acquire);
  if (handle == chips::kInvalidHandle) return 0;
  while (card.interrupt_handle.load(std::memory_order_acquire) == handle &&
         StatusReaderStep(card, handle)) {
    os::SleepMs(0);
  }
  return 0;
}

}  // namespace quelltap::usb
