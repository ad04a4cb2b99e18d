// "CARD_SET.DAT" text: any bytes are read without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/settings.h"
#include "platform/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    quelltap::os::SetLogSink([](const char*, size_t, void*) {}, nullptr);
    return true;
  }();
  (void)quiet;
  quelltap::config::ResetToDefaults();
  quelltap::config::ApplyText(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto& s = quelltap::config::g_settings;
  // The one clamped value stays in its range whatever the text says.
  const uint16_t ring = s.ring_threshold;
  if (ring != 600 && (ring < 200 || ring > 2000)) __builtin_trap();
  return 0;
}
