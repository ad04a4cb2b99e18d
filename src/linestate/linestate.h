// Line state analysis: hook, presence and ring from line voltages (USB boxes,
// ZQ5810 cards) and ADC codes (ADC-family cards).
#ifndef QUELLTAP_LINESTATE_LINESTATE_H_
#define QUELLTAP_LINESTATE_LINESTATE_H_

#include <cstdint>

#include "api/card.h"

namespace quelltap::linestate {

// Card start: channel_type of every line from the card type.
void SetChannelTypes(CardRecord& card);
// One analysis window over voltage_stage columns 0..14 (status reader /
// interrupt thread).
void UsbWindow(CardRecord& card);
void Zq5810Window(CardRecord& card);
// ADC-family block analysis; codes in read order, 16 entries.
void AdcSingle(CardRecord& card, const uint8_t (&codes)[16]);
void AdcDual(CardRecord& card, const uint8_t (&codes)[16], const uint8_t (&second)[16]);

}  // namespace quelltap::linestate

#endif  // QUELLTAP_LINESTATE_LINESTATE_H_
