// Placeholder until the sound-card monitor lands: the selection only.
#include "monitor/monitor.h"

namespace quelltap::monitor {

MonitorState g_monitor;

void ResetSelection() {
  g_monitor.listened_card.store(kNoCard);
  g_monitor.listened_line.store(kNoLine);
}

void Start() {}
void Stop() {}

}  // namespace quelltap::monitor
