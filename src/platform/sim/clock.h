// The simulated world's one clock: a discrete-event clock shared by every
// thread that takes part in the simulation.
//
// A participant is a thread started through os::StartThread, or any other
// thread from its first blocking call here (or its first StartThread) until
// it ends. Participants run one at a time: the one running keeps the turn
// until it blocks in a call of this clock, and the turn then goes to the
// participant that is due first (earliest deadline, then the order in which
// participants joined; a thread started through os::StartThread joins when it
// is created). Simulated time moves only when no participant can run; it
// then jumps to the earliest deadline (speed 0, as fast as possible) or
// follows real time scaled by the speed factor. So the outcome of a run
// depends neither on how fast the machine is nor on how its threads are
// scheduled.
//
// Rules for code that runs on participants: never block on anything but this
// clock (wrap unavoidable outside waits, such as joining a std::thread, in
// ExternalWait), never wait for another participant without blocking here,
// and never hold a lock of your own across a blocking call.
#ifndef QUELLTAP_PLATFORM_SIM_CLOCK_H_
#define QUELLTAP_PLATFORM_SIM_CLOCK_H_

#include <cstdint>
#include <functional>

namespace quelltap::sim {

inline constexpr uint64_t kNever = UINT64_MAX;
inline constexpr uint64_t kNsPerMs = 1000000;

// Simulated nanoseconds since the clock was created.
uint64_t NowNs();
// 0 runs as fast as possible; x > 0 runs x times real time.
void SetSpeed(double speed);
double Speed();

// Blocks until `ready()` is true or simulated time reaches `deadline_ns`.
// `ready` runs under the clock's lock, possibly on another thread (keep it
// short, use no thread-local state, take no lock the notifier could hold
// while calling Notify); it is re-evaluated after each Notify(channel).
// Returns the last value of `ready()`.
bool WaitUntil(const void* channel, uint64_t deadline_ns, const std::function<bool()>& ready);
void SleepUntil(uint64_t deadline_ns);
void SleepFor(uint64_t duration_ns);
// Wakes the waiters on `channel` to re-check their condition. Call after the
// state their condition reads has changed.
void Notify(const void* channel);

// Idle polling. A device tells the clock that the calling thread's poll found
// nothing and that the device has nothing new for it before `until_ns`; the
// thread's next sleep (a plain sleep, the poll interval) then lasts on the
// same interval grid up to that time, the next whole second of the calendar,
// or the end of a turn of a participant that is not a device reader,
// whichever comes first. Nothing the thread could observe changes meanwhile,
// so this saves the empty polls and nothing else.
void IdleUntil(uint64_t until_ns);
// Marks the calling thread, when it is a library thread (os::StartThread), as
// a device reader: its turns change nothing an idle poller of another device
// observes (its own card's state, its files). Other threads are the
// application's, whose turns may change anything.
void MarkDeviceReader();
// Marks the calling thread as the block reader of one device: the block
// readers due at one instant run side by side (see the clock for why that
// leaves the outcome unchanged).
void MarkBlockReader();

// Accounting of participants.
void ThreadCreating();      // by the creator, before the new thread runs
void ThreadStarted();       // first thing on the new thread
void ThreadEnded();         // last thing on it
void ThreadCreateFailed();  // by the creator, when the thread did not start
// While alive, the current thread does not hold simulated time back.
class ExternalWait {
 public:
  ExternalWait();
  ~ExternalWait();
  ExternalWait(const ExternalWait&) = delete;
  ExternalWait& operator=(const ExternalWait&) = delete;

 private:
  bool was_participant_;
};

}  // namespace quelltap::sim

#endif  // QUELLTAP_PLATFORM_SIM_CLOCK_H_
