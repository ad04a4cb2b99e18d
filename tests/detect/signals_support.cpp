#include "signals.h"

#include <cmath>

// The transmitter's message buffer, to send a wrong checksum.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
extern "C" {
#include <spandsp.h>
#include <spandsp/private/adsi.h>
}

namespace quelltap::testing {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> DtmfKeys(const std::string& keys, int level_dbm0, int on_ms, int off_ms) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level_dbm0, 0);
  dtmf_tx_set_timing(tx, on_ms, off_ms);
  dtmf_tx_put(tx, keys.c_str(), -1);
  std::vector<int16_t> out;
  int16_t buf[160];
  for (;;) {
    const int n = dtmf_tx(tx, buf, 160);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  dtmf_tx_free(tx);
  return out;
}

std::vector<uint8_t> SingleDataMessage(const CidFields& f) {
  std::vector<uint8_t> m;
  m.reserve(2 + f.date.size() + f.number.size() + 1);
  m.push_back(0x04);
  m.push_back(0);
  for (char c : f.date) m.push_back(static_cast<uint8_t>(c));
  for (char c : f.number) m.push_back(static_cast<uint8_t>(c));
  m[1] = static_cast<uint8_t>(m.size() - 2);
  uint8_t sum = 0;
  for (uint8_t b : m) sum = static_cast<uint8_t>(sum + b);
  m.push_back(static_cast<uint8_t>(-sum));
  return m;
}

std::vector<uint8_t> MultipleDataMessage(const CidFields& f) {
  return MultipleDataMessage({{0x01, f.date}, {0x02, f.number}, {0x07, f.name}});
}

std::vector<uint8_t> MultipleDataMessage(const std::vector<CidParameter>& parameters) {
  // Built by hand: adsi_add_field mangles 16-byte fields.
  std::vector<uint8_t> m = {0x80, 0};
  for (const CidParameter& p : parameters) {
    m.push_back(p.type);
    m.push_back(static_cast<uint8_t>(p.data.size()));
    for (char c : p.data) m.push_back(static_cast<uint8_t>(c));
  }
  m[1] = static_cast<uint8_t>(m.size() - 2);
  uint8_t sum = 0;
  for (uint8_t b : m) sum = static_cast<uint8_t>(sum + b);
  m.push_back(static_cast<uint8_t>(-sum));
  return m;
}

std::vector<int16_t> AdsiSignal(const std::vector<uint8_t>& message, const AdsiOptions& o) {
  adsi_tx_state_t* tx = adsi_tx_init(
      nullptr, o.tones == CidTones::kBell202 ? ADSI_STANDARD_CLASS : ADSI_STANDARD_CLIP);
  adsi_tx_set_preamble(tx, o.seizure_bits, o.mark_bits, -1, -1);
  // The transmitter appends its own checksum to what it is given.
  std::vector<uint8_t> body(message.begin(), message.end() - 1);
  adsi_tx_put_message(tx, body.data(), static_cast<int>(body.size()));
  tx->msg[tx->msg_len - 1] ^= o.checksum_flip;
  std::vector<int16_t> out(static_cast<size_t>(o.lead_ms) * 8, 0);
  int16_t buf[160];
  for (;;) {
    const int n = adsi_tx(tx, buf, 160);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      out.push_back(static_cast<int16_t>(std::lround(buf[i] * o.gain)));
    }
  }
  adsi_tx_free(tx);
  out.resize(out.size() + static_cast<size_t>(o.tail_ms) * 8, 0);
  return out;
}

std::vector<int16_t> Tone(double hz, double amplitude, size_t samples) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / 8000.0)));
  }
  return out;
}

double DbGain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace quelltap::testing
