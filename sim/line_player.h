// The audio a simulated line carries: a generator installed with
// QSim_SetLineAudioSource that plays what the call model hands it.
#ifndef QUELLTAP_SIM_LINE_PLAYER_H_
#define QUELLTAP_SIM_LINE_PLAYER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quelltap/quelltap.h"

namespace quelltap::simworld {

using Samples = std::shared_ptr<const std::vector<int16_t>>;

class LinePlayer {
 public:
  // Plays `samples` from the next sample on, repeated until `total` samples
  // have been played (0: once), replacing whatever played before.
  void Play(Samples samples, uint64_t total = 0);
  // Plays `samples` once, then goes on with the current content where it
  // paused (keys pressed over speech).
  void Interject(Samples samples);
  // Silence from the next sample on.
  void Stop();
  // The same from the line's sample number `at` on (sample n is at n / 8000
  // s of simulated time), however late the device takes the samples. Calls
  // come in time order.
  void PlayAt(uint64_t at, Samples samples, uint64_t total = 0);
  void InterjectAt(uint64_t at, Samples samples);
  void StopAt(uint64_t at);
  // Fills `count` samples; runs on the device's acquisition thread.
  void Fill(int16_t* out, uint32_t count);
  // Fills the samples numbered `first` on, after the changes due by then.
  void FillAt(uint64_t first, int16_t* out, uint32_t count);

  // The QSimAudioSource trampoline; the context is a LinePlayer.
  static void QT_CALL Source(void* context, uint64_t first, int16_t* samples, uint32_t count);

 private:
  struct Part {
    Samples samples;
    uint64_t remaining = 0;  // samples still to play
    size_t position = 0;     // next sample, wrapping over `samples`
  };
  enum class Change { kPlay, kInterject, kStop };
  struct Pending {
    uint64_t at;
    Change change;
    Samples samples;
    uint64_t total;
  };
  void ApplyLocked(const Pending& p);
  void FillLocked(int16_t* out, uint32_t count);

  std::mutex mutex_;
  std::vector<Part> parts_;       // the front plays first
  std::vector<Pending> pending_;  // in time order
};

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_LINE_PLAYER_H_
