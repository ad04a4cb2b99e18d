// How the boxes and cards wire their lines: which line each audio position,
// voltage row and ADC read carries. One set for the library (demultiplexing,
// window analysis) and the simulated hardware (which builds the same layouts).
// Every table reads "position k carries line T[k]".
#ifndef QUELLTAP_PLATFORM_WIRING_H_
#define QUELLTAP_PLATFORM_WIRING_H_

#include <cstdint>

namespace quelltap::wiring {

using Table16 = uint8_t[16];

// Identity: row k is line k (USB boxes below 16 lines, 4-line ZQ5810 cards,
// unknown types).
inline constexpr Table16 kIdentity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// USB block frames: sample position p of a frame carries line T[p].
inline constexpr uint8_t kUsbFrame4[4] = {3, 1, 2, 0};
inline constexpr uint8_t kUsbFrame8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
inline constexpr Table16 kUsbFrame16 = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
// 16-line USB box: voltage stage row k carries line T[k].
inline constexpr Table16 kUsbRows16 = {12, 0, 2, 8, 6, 10, 4, 14, 1, 15, 11, 5, 9, 7, 13, 3};

// ZQ5810 blocks: audio slot s of a frame carries line T[s].
inline constexpr uint8_t kZq5810Slots4[4] = {1, 3, 0, 2};
inline constexpr uint8_t kZq5810Slots8[8] = {1, 3, 5, 7, 0, 2, 4, 6};
inline constexpr Table16 kZq5810Slots16 = {3, 1, 7, 4, 2, 0, 6, 5, 11, 9, 15, 12, 10, 8, 14, 13};
// ZQ5810 blocks: voltage row k carries line T[k]. Only the first 8 rows
// belong to the 8-line card; the rest keep a card whose type and line count
// disagree inside the 16 rows.
inline constexpr Table16 kZq5810Rows8 = {5, 3, 1, 7, 0, 6, 2, 4, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr Table16 kZq5810Rows16 = {1, 4, 5, 0, 6, 3, 7, 2, 14, 8, 11, 13, 10, 12, 9, 15};

// ADC-family cards: ADC read k of a block carries line T[k].
inline constexpr Table16 kAdcReads8 = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
inline constexpr Table16 kAdcReads16 = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
inline constexpr Table16 kAdcReads82 = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};

// The ADC read table of an ADC-family card type; null for a type without one.
constexpr const uint8_t* AdcReads(uint8_t card_type) {
  switch (card_type) {
    case 0x23:
    case 0x43:
    case 0x83:
    case 0x25:
    case 0x45:
    case 0x85:
    case 0x81: return kAdcReads8;
    case 0x24:
    case 0x44:
    case 0x84: return kAdcReads16;
    case 0x82: return kAdcReads82;
    default: return nullptr;
  }
}

}  // namespace quelltap::wiring

#endif  // QUELLTAP_PLATFORM_WIRING_H_
