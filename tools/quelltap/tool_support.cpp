#include "tool_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "quelltap/quelltap.h"
#if QUELLTAP_SIM
#include "quelltap/sim.h"
#endif

namespace quelltap::tool {
namespace {
#if QUELLTAP_SIM
void QT_CALL Discard(const char*, uint32_t, void*) {}
#endif
}  // namespace

void SilenceLibraryLog() {
#if QUELLTAP_SIM
  QSim_SetLogSink(Discard, nullptr);
#endif
}

void CloseReaderFile(uint32_t file) {
#if defined(_WIN32)
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(file)));
#else
  ::close(static_cast<int>(file));
#endif
}

}  // namespace quelltap::tool
