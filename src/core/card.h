// The CardTable: 16 fixed CardRecord slots holding all state of every card and
// of every line. Statically allocated, never moved or compacted; a slot is in
// use while its DeviceHandle is not kFreeSlot.
//
// Each field names the module that owns (initialises and documents) it and the
// threads that touch it. Words shared between threads without a lock are
// std::atomic: relaxed where a value one block old is harmless, release /
// acquire where a count publishes bytes stored before it.
#ifndef QUELLTAP_CORE_CARD_H_
#define QUELLTAP_CORE_CARD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codec/gsm_coder.h"
#include "detect/digit_buffer.h"
#include "detect/dtmf_detector.h"
#include "detect/fsk_demodulator.h"
#include "pci/pci_card.h"
#include "platform/os.h"

namespace quelltap {

inline constexpr size_t kMaxCards = 16;
inline constexpr size_t kMaxLines = 16;
inline constexpr size_t kBlockSamples = 160;      // 20 ms at 8000 Hz
inline constexpr size_t kInputSlotSamples = 256;
inline constexpr size_t kWorkSamples = 240;
inline constexpr size_t kVoltageStageBytes = 64;
inline constexpr size_t kDigitCapacity = 512;
inline constexpr size_t kCidCapacity = 512;
inline constexpr size_t kDevicePathBytes = 128;
inline constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);

// Streaming of a line's record frames to an application buffer.
struct NetListenState {
  // Written by Kv_StartNetListen / Kv_StopNetListen; read by the pass.
  std::atomic<uint32_t> active{0};
  // Pass only (reset by Kv_StartNetListen before `active` is raised).
  uint32_t half = 0;         // 0 or 0xFF
  uint32_t fill_offset = 0;  // 0, 34, 68, 102
  std::atomic<uint8_t*> destination{nullptr};
  std::atomic<os::Event> event{nullptr};
  uint8_t staging[2][256] = {};
};

// All per-line state of one line of a card.
struct LineRecord {
  // linestate: card type for voltage-reporting cards, else 0. Written at card
  // start, read by application threads.
  std::atomic<uint8_t> channel_type{0};
  // Acquisition thread: the latest block's A-law bytes.
  uint8_t alaw_stage[kBlockSamples] = {};
  // Raw voltage codes of this stage row, written by the delivering thread
  // (USB status reader / PCI interrupt thread) and read by the window analysis
  // on the same thread.
  uint8_t voltage_stage[kVoltageStageBytes] = {};
  // linestate work fields (window analysis thread only).
  uint8_t reordered_window[kVoltageStageBytes] = {};
  float voltage_min = 0, voltage_max = 0, voltage_abs_max = 0;

  // linestate -> detect: DTMF analysis block length (120, 160, 100).
  std::atomic<uint8_t> dtmf_detect_level{120};
  detect::DtmfChannel dtmf;  // acquisition thread
  // linestate: windows since the off-hook transition.
  std::atomic<uint16_t> offhook_windows{0};
  // Loaded by Kv_GetCidStr, counted down by acquisition / ADC analysis.
  std::atomic<uint16_t> cid_rearm_countdown{0};

  // Acquisition thread: samples 0..159 are the current block.
  int16_t input[kInputSlotSamples] = {};

  // linestate (ADC family): extremes since the last swing check.
  int16_t adc_max_code = 127, adc_min_code = 127;

  // codec: encoder of record frames (acquisition thread; reset at card start).
  codec::GSMPARA encoder;

  // Kv_SetDropLineDetectThreshold; read by nothing.
  std::atomic<uint8_t> drop_line_threshold{10};
  // linestate: presence history, newest window in bit 0.
  std::atomic<uint32_t> line_present_history{1};

  NetListenState net_listen;
  // pipeline: open record file or os::kInvalidFile. See pipeline/recording.h
  // for the hand-over between application and acquisition thread.
  std::atomic<os::File> record_handle{os::kInvalidFile};
  // pipeline: 1 while the pass is inside the record-frame step of this line
  // (reading record_handle / net_listen and writing through them). Closers
  // and the net-listen exports wait for 0 after taking the handle away.
  std::atomic<uint32_t> record_in_use{0};

  // pipeline: voice activity (acquisition thread writes, application reads).
  std::atomic<uint32_t> voice_history{0};
  std::atomic<uint32_t> voice_seen{0};

  // pipeline: gain-stepped copies of the block (acquisition thread).
  int16_t dtmf_work[kWorkSamples] = {};
  int16_t fsk_work[kWorkSamples] = {};

  detect::FskChannel fsk;  // acquisition thread; see detect/fsk_demodulator.h

  // Digit codes: the pass stores a code, then raises the count (release); an
  // application thread reads below the count it loaded (acquire). Count and
  // read index carry clear generations: see detect/digit_buffer.h.
  std::atomic<uint8_t> dtmf_digits[kDigitCapacity] = {};
  detect::DigitCount dtmf_digit_count;
  detect::DigitReadIndex dtmf_read_index;
  // Caller-ID bytes, published like the digits.
  std::atomic<uint8_t> cid_bytes[kCidCapacity] = {};
  std::atomic<uint16_t> cid_byte_count{0};

  // linestate: hook history, newest window in bit 0; 1 = on-hook level.
  std::atomic<uint32_t> hook_history{0xFFFFFFFFu};
  // pipeline: voice threshold and level of the latest block.
  std::atomic<uint16_t> sense_value{150};
  std::atomic<uint16_t> block_level{0};
  // linestate: ring state.
  std::atomic<uint16_t> ring_history{0};
  std::atomic<uint32_t> audio_ring_history{0};
  std::atomic<uint16_t> audio_ring_flag{0};
  // Set to 1 by the pass when it stores a digit, counted up by linestate.
  std::atomic<uint32_t> blocks_since_digit{0};
};

// One card slot.
struct CardRecord {
  // USB: device interface path ("\\?\..."); PCI: the card's device name.
  // Written by discovery / plug handling; read through GetDevicePath.
  std::atomic<char> device_path[kDevicePathBytes] = {};
  // USB: handle of the first open of device_path; PCI: card index.
  // kFreeSlot when the slot is free.
  std::atomic<uint32_t> DeviceHandle{kFreeSlot};
  // 1 while the acquisition thread is to keep running.
  std::atomic<uint32_t> running{0};
  // usb: identification taken; status reader writes, starting thread reads.
  std::atomic<uint8_t> ident_received{0};
  // usb: column of voltage_stage the next status packet fills (status reader).
  uint8_t status_index = 0;
  // usb: 1 once the lines are initialised (and a plugged-in box announced):
  // only then does the status reader analyse its windows. Raised (release)
  // by the starting thread, lowered when the box starts or goes away.
  std::atomic<uint8_t> line_analysis{0};
  // Lines of the card (1, 2, 4, 8, 16 when valid; a USB box stores what its
  // identification said, so readers bound it with LineCount()).
  std::atomic<uint8_t> line_count{0};
  // High nibble = family; 0xFF on a PCI card until identified.
  std::atomic<uint8_t> card_type{0};

  LineRecord line[kMaxLines];

  // PCI acquisition, timers and addresses (owned by pci/).
  pci::PciCardState pci;

  // USB: handle of the second open (status packets); PCI: I/O base.
  std::atomic<uint32_t> interrupt_handle{kFreeSlot};
  // USB: 1 while blocks keep arriving; and the calendar second of the box's
  // latest block. Block reader writes, any thread reads.
  std::atomic<uint32_t> usb_ok{0};
  std::atomic<uint32_t> last_block_seconds{0};
  // USB: the latest status packet (status reader).
  uint8_t last_status_packet[8] = {};
  // Signalled by the acquisition thread as its last act.
  std::atomic<os::Event> stopped_event{nullptr};
  // PCI: blocks read, watched by the watchdog.
  std::atomic<uint32_t> block_count{0};
  // pipeline: passes since the last voice tick (acquisition thread).
  uint32_t voice_pass_counter = 0;
  // linestate (ADC family): blocks since the last swing check.
  uint8_t adc_block_count = 0;
};

// The 16 slots, in table order.
extern CardRecord g_card_table[kMaxCards];

// Number of lines to touch for this card: line_count bounded to the 16 lines
// the record holds (a device may report any count).
inline uint32_t LineCount(const CardRecord& card) {
  const uint32_t n = card.line_count.load(std::memory_order_relaxed);
  return n > kMaxLines ? kMaxLines : n;
}

inline bool InUse(const CardRecord& card) {
  return card.DeviceHandle.load(std::memory_order_acquire) != kFreeSlot;
}

// Copies the device path (NUL-terminated, at most 127 characters).
void GetDevicePath(const CardRecord& card, char (&out)[kDevicePathBytes]);
// Stores `path` (cut at 127 characters) and zero-fills the rest.
void SetDevicePath(CardRecord& card, const char* path);

}  // namespace quelltap

#endif  // QUELLTAP_CORE_CARD_H_
