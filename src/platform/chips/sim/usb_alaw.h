// G.711 A-law compression used by the virtual 16-line USB boxes.
#ifndef QUELLTAP_PLATFORM_CHIPS_SIM_USB_ALAW_H_
#define QUELLTAP_PLATFORM_CHIPS_SIM_USB_ALAW_H_

#include <cstdint>

namespace quelltap::sim {

// The A-law code of a 16-bit linear sample (13-bit magnitude segments, even
// bits inverted).
uint8_t LinearToAlaw(int16_t sample);

}  // namespace quelltap::sim

#endif  // QUELLTAP_PLATFORM_CHIPS_SIM_USB_ALAW_H_
