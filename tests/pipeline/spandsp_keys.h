// Keys made by spandsp's DTMF generator, for the pipeline tests that play
// them (host builds only: spandsp is not cross-built).
#ifndef QUELLTAP_TESTS_PIPELINE_SPANDSP_KEYS_H_
#define QUELLTAP_TESTS_PIPELINE_SPANDSP_KEYS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <spandsp.h>

namespace quelltap::testing {

// 70 ms on and 70 ms off at `level_dbm0` per tone, then 200 ms of silence.
inline std::vector<int16_t> SpandspKeys(const std::string& keys, int level_dbm0) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level_dbm0, 0);
  dtmf_tx_set_timing(tx, 70, 70);
  std::vector<int16_t> out;
  int16_t chunk[160];
  size_t next = 0;
  for (;;) {
    // spandsp 0.0.6 returns 0 once the key is queued (not the count added).
    if (next < keys.size() && dtmf_tx_put(tx, keys.c_str() + next, 1) == 0) ++next;
    const int n = dtmf_tx(tx, chunk, 160);
    if (n <= 0 && next >= keys.size()) break;
    out.insert(out.end(), chunk, chunk + std::max(n, 0));
  }
  dtmf_tx_free(tx);
  out.insert(out.end(), 1600, 0);
  return out;
}

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_PIPELINE_SPANDSP_KEYS_H_
