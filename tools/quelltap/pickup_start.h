// Starting the library for the recorder (run, demo, record) with recording
// from the pick-up switched on: record files begin where the handset was
// lifted, keys pressed before the off-hook message stay.
#ifndef QUELLTAP_TOOLS_PICKUP_START_H_
#define QUELLTAP_TOOLS_PICKUP_START_H_

#include <cstdint>
#include <string>

namespace quelltap::tool {

// The configuration text Kv_InitialCard is to read, from the current
// directory's CARD_SET.DAT as it is (`file`, empty when there is none):
// unchanged when it is in use (use_cfg not 0) and sets record_from_pickup
// itself, else with record_from_pickup=1 added (to the defaults when the
// file is not in use). `on` tells whether the setting ends up on.
std::string PickupConfig(const std::string& file, bool* on);

// Kv_InitialCard reading PickupConfig's text (from a directory of its own,
// made the current one for the call). Returns Kv_InitialCard's result;
// `on` as PickupConfig's (false when that directory cannot be made: the
// library then starts as always, from the current directory).
int32_t StartLibraryFromPickup(bool* on);

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_PICKUP_START_H_
