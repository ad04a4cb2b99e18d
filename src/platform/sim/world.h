// What the simulated world keeps besides the clock: window queues, library
// loadability, file faults, and the reset of every simulated device.
#ifndef QUELLTAP_PLATFORM_SIM_WORLD_H_
#define QUELLTAP_PLATFORM_SIM_WORLD_H_

#include <cstdint>

namespace quelltap::sim {

// Posts to a simulated window; false for an unknown window.
bool PostToWindow(void* window, uint32_t message, uint32_t wparam, uint32_t lparam);

// "CH375DLL.DLL" / "CH365DLL.DLL" made loadable or not (QSim_SetLibraryLoadable).
bool LibraryLoadable(const char* name);

// True when the next file write is to fail (consumes one injected fault).
bool TakeWriteFault();
// True while injected write faults are left.
bool WriteFaultsPending();

// Work handed to one thread and done while that thread waits for window
// messages (QSim_GetMessage), as Windows dispatches what a thread's hidden
// windows get only in that thread's message loop. A thread that never waits
// for messages never does its work.
using ThreadWork = void (*)(uint32_t arg);
// A number for the calling thread, never 0, fixed for its life.
uint32_t CurrentThreadToken();
// Queues work(arg) for the thread `thread` and wakes its wait for messages.
void PostThreadWork(uint32_t thread, ThreadWork work, uint32_t arg);

// Device modules register how QSim_Reset clears them (at static init time).
using ResetHook = void (*)();
void RegisterReset(ResetHook hook);
struct ResetRegistrar {
  explicit ResetRegistrar(ResetHook hook) { RegisterReset(hook); }
};

}  // namespace quelltap::sim

#endif  // QUELLTAP_PLATFORM_SIM_WORLD_H_
