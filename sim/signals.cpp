#include "sim/signals.h"

#include <cstring>
#include <memory>

extern "C" {
#include <spandsp.h>
}

namespace quelltap::simworld {
namespace {

struct AdsiTxFree {
  void operator()(adsi_tx_state_t* s) const { adsi_tx_free(s); }
};
struct DtmfTxFree {
  void operator()(dtmf_tx_state_t* s) const { dtmf_tx_free(s); }
};

void AddParameter(std::vector<uint8_t>& msg, uint8_t type, const std::string& data) {
  msg.push_back(type);
  msg.push_back(static_cast<uint8_t>(data.size()));
  msg.insert(msg.end(), data.begin(), data.end());
}

}  // namespace

bool IsDtmfKey(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#';
}

std::vector<uint8_t> CallerIdMessage(const CallerId& cid) {
  std::vector<uint8_t> msg;
  if (cid.format == CidFormat::kSdmf) {
    msg = {0x04, 0};
    msg.insert(msg.end(), cid.date.begin(), cid.date.end());
    msg.insert(msg.end(), cid.number.begin(), cid.number.end());
  } else {
    // Parameters are built by hand: adsi_add_field doubles a length byte of 0x10.
    msg = {0x80, 0};
    if (!cid.date.empty()) AddParameter(msg, 0x01, cid.date);
    if (!cid.number.empty()) AddParameter(msg, 0x02, cid.number);
    if (!cid.name.empty()) AddParameter(msg, 0x07, cid.name);
  }
  msg[1] = static_cast<uint8_t>(msg.size() - 2);
  return msg;
}

std::vector<int16_t> CallerIdSamples(const CallerId& cid) {
  if (cid.format == CidFormat::kDtmf) return DtmfSamples(cid.digits, {70, 70, -6});
  const int standard = cid.tones == CidTones::kV23 ? ADSI_STANDARD_CLIP : ADSI_STANDARD_CLASS;
  std::unique_ptr<adsi_tx_state_t, AdsiTxFree> tx(adsi_tx_init(nullptr, standard));
  std::vector<uint8_t> msg = CallerIdMessage(cid);
  // Room for the checksum the transmitter appends.
  msg.push_back(0);
  adsi_tx_put_message(tx.get(), msg.data(), static_cast<int>(msg.size() - 1));
  std::vector<int16_t> out;
  int16_t chunk[160];
  for (;;) {
    const int n = adsi_tx(tx.get(), chunk, 160);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (n < 160) break;
  }
  return out;
}

std::vector<int16_t> DtmfSamples(const std::string& keys, const DtmfTiming& timing) {
  std::unique_ptr<dtmf_tx_state_t, DtmfTxFree> tx(dtmf_tx_init(nullptr));
  dtmf_tx_set_level(tx.get(), timing.level_dbm0, 0);
  dtmf_tx_set_timing(tx.get(), timing.on_ms, timing.off_ms);
  std::vector<int16_t> out;
  int16_t chunk[160];
  // The generator's queue is short: feed the keys a few at a time (this
  // spandsp returns the number of keys it could not take).
  size_t next = 0;
  for (;;) {
    bool queued = false;
    while (next < keys.size() && dtmf_tx_put(tx.get(), keys.c_str() + next, 1) == 0) {
      ++next;
      queued = true;
    }
    const int n = dtmf_tx(tx.get(), chunk, 160);
    if (n <= 0 && (next >= keys.size() || !queued)) break;
    if (n > 0) out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace quelltap::simworld
