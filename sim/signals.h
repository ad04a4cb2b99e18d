// Line signals made with spandsp's generators: caller ID (FSK or DTMF) and keys.
#ifndef QUELLTAP_SIM_SIGNALS_H_
#define QUELLTAP_SIM_SIGNALS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelltap::simworld {

enum class CidFormat { kSdmf, kMdmf, kDtmf };
enum class CidTones { kBell202, kV23 };

struct CallerId {
  CidFormat format = CidFormat::kMdmf;
  CidTones tones = CidTones::kBell202;
  std::string date;    // MMDDhhmm, 8 digits (FSK formats)
  std::string number;
  std::string name;    // multiple data message only
  std::string digits;  // DTMF format: the keys sent, e.g. "D5551234C"
};

// The bytes of the FSK message without its checksum: type, length, body.
std::vector<uint8_t> CallerIdMessage(const CallerId& cid);
// The 8 kHz samples of the whole transmission: FSK with spandsp's ADSI
// transmitter (seizure, marks, message), or DTMF keys.
std::vector<int16_t> CallerIdSamples(const CallerId& cid);

// Keys 0-9, A-D, * and # with spandsp's DTMF generator; level in dBm0 per tone.
struct DtmfTiming {
  int on_ms = 80;
  int off_ms = 80;
  int level_dbm0 = -6;
};
std::vector<int16_t> DtmfSamples(const std::string& keys, const DtmfTiming& timing = {});

bool IsDtmfKey(char c);

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_SIGNALS_H_
