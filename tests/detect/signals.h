// Test signals from spandsp's generators, and the caller-ID messages they
// carry.
#ifndef QUELLTAP_TESTS_DETECT_SIGNALS_H_
#define QUELLTAP_TESTS_DETECT_SIGNALS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelltap::testing {

// DTMF keys ("0".."9", "A".."D", "*", "#") from spandsp's dtmf_tx, each tone
// at `level_dbm0`, `on_ms` on and `off_ms` off.
std::vector<int16_t> DtmfKeys(const std::string& keys, int level_dbm0, int on_ms, int off_ms);

struct CidFields {
  std::string date;  // 8 characters MMDDHHMM
  std::string number;
  std::string name;  // multiple data message only
};

enum class CidTones { kBell202, kV23 };

// The message bytes as sent (type, length, body, checksum).
std::vector<uint8_t> SingleDataMessage(const CidFields& f);
std::vector<uint8_t> MultipleDataMessage(const CidFields& f);

// A multiple data message of any parameters, in order.
struct CidParameter {
  uint8_t type;
  std::string data;
};
std::vector<uint8_t> MultipleDataMessage(const std::vector<CidParameter>& parameters);

// The message through spandsp's ADSI transmitter (default preamble unless
// given), scaled by `gain` (1.0 = the transmitter's -14 dBm0), with
// `lead_ms` of silence before and `tail_ms` after.
struct AdsiOptions {
  CidTones tones = CidTones::kBell202;
  double gain = 1.0;
  int seizure_bits = -1;
  int mark_bits = -1;
  int lead_ms = 100;
  int tail_ms = 200;
  uint8_t checksum_flip = 0;  // bits flipped in the checksum the transmitter sends
};
std::vector<int16_t> AdsiSignal(const std::vector<uint8_t>& message, const AdsiOptions& o);

// A steady tone of `hz` at `amplitude`.
std::vector<int16_t> Tone(double hz, double amplitude, size_t samples);

// dB to a linear factor.
double DbGain(double db);

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_DETECT_SIGNALS_H_
