#include "sim/line_player.h"

#include <algorithm>

#include "quelltap/sim.h"

namespace quelltap::simworld {

void LinePlayer::Play(Samples samples, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  parts_.clear();
  if (samples && !samples->empty()) {
    parts_.push_back(Part{samples, total == 0 ? samples->size() : total, 0});
  }
}

void LinePlayer::Interject(Samples samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples && !samples->empty()) {
    parts_.insert(parts_.begin(), Part{samples, samples->size(), 0});
  }
}

void LinePlayer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  parts_.clear();
}

void LinePlayer::Fill(int16_t* out, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t done = 0;
  while (done < count && !parts_.empty()) {
    Part& p = parts_.front();
    const std::vector<int16_t>& s = *p.samples;
    const uint64_t n = std::min<uint64_t>({count - done, p.remaining, s.size() - p.position});
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(p.position), n, out + done);
    done += static_cast<uint32_t>(n);
    p.remaining -= n;
    p.position = (p.position + n) % s.size();
    if (p.remaining == 0) parts_.erase(parts_.begin());
  }
  std::fill(out + done, out + count, int16_t{0});
}

void QT_CALL LinePlayer::Source(void* context, uint64_t, int16_t* samples, uint32_t count) {
  static_cast<LinePlayer*>(context)->Fill(samples, count);
}

}  // namespace quelltap::simworld
