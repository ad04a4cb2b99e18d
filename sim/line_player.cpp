#include "sim/line_player.h"

#include <algorithm>

#include "quelltap/sim.h"

namespace quelltap::simworld {

void LinePlayer::ApplyLocked(const Pending& p) {
  switch (p.change) {
    case Change::kPlay:
      parts_.clear();
      if (p.samples && !p.samples->empty()) {
        parts_.push_back(Part{p.samples, p.total == 0 ? p.samples->size() : p.total, 0});
      }
      break;
    case Change::kInterject:
      if (p.samples && !p.samples->empty()) {
        parts_.insert(parts_.begin(), Part{p.samples, p.samples->size(), 0});
      }
      break;
    case Change::kStop:
      parts_.clear();
      break;
  }
}

void LinePlayer::Play(Samples samples, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyLocked({0, Change::kPlay, std::move(samples), total});
}

void LinePlayer::Interject(Samples samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyLocked({0, Change::kInterject, std::move(samples), 0});
}

void LinePlayer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyLocked({0, Change::kStop, nullptr, 0});
}

void LinePlayer::PlayAt(uint64_t at, Samples samples, uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({at, Change::kPlay, std::move(samples), total});
}

void LinePlayer::InterjectAt(uint64_t at, Samples samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({at, Change::kInterject, std::move(samples), 0});
}

void LinePlayer::StopAt(uint64_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back({at, Change::kStop, nullptr, 0});
}

void LinePlayer::FillLocked(int16_t* out, uint32_t count) {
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

void LinePlayer::Fill(int16_t* out, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  FillLocked(out, count);
}

void LinePlayer::FillAt(uint64_t first, int16_t* out, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t done = 0;
  size_t applied = 0;
  while (done < count) {
    while (applied < pending_.size() && pending_[applied].at <= first + done) {
      ApplyLocked(pending_[applied++]);
    }
    uint32_t n = count - done;
    if (applied < pending_.size()) {
      n = static_cast<uint32_t>(std::min<uint64_t>(n, pending_[applied].at - (first + done)));
    }
    FillLocked(out + done, n);
    done += n;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(applied));
}

void QT_CALL LinePlayer::Source(void* context, uint64_t first, int16_t* samples, uint32_t count) {
  static_cast<LinePlayer*>(context)->FillAt(first, samples, count);
}

}  // namespace quelltap::simworld
