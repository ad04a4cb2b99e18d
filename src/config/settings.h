// Process-wide settings: built-in defaults, overridden by "CARD_SET.DAT" when
// Kv_InitialCard reads it, and in part by setter exports at run time.
//
// The file is read on the application's thread before any acquisition thread
// starts. Settings that setters change while threads run are atomics; the
// others are written only during start-up.
#ifndef QUELLTAP_CONFIG_SETTINGS_H_
#define QUELLTAP_CONFIG_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <string_view>

namespace quelltap::config {

struct Settings {
  // Every member starts at its key's default in the key table of
  // settings.cpp, at compile time, so the settings hold before any code runs.
  // g_settings is the one instance.
  constexpr Settings();

  std::atomic<uint8_t> agc_mode;         // gain-stage passes (Kv_SetAgcMode)
  std::atomic<uint16_t> ring_threshold;  // stored only (Kv_SetPhoneRingThreshold)
  uint8_t cid_rcv_mode;                  // DTMF shape tests skipped on-hook
  uint8_t line_type;                     // ADC ring source, dual-sample analysis
  uint8_t voicecontrol;                  // silence rule
  double off_hook_thr;                   // volts
  double line_open_thr;                  // volts
  uint8_t record_file_format;            // 1: convert to GSM WAV
  std::atomic<uint8_t> cid_rcv_gain;     // working gain code (Kv_SetCidRcvGain)
  std::atomic<uint8_t> dial_rcv_gain;    // working gain code (Kv_SetDialRcvGain)
  uint8_t default_cid_rcv_gain;
  uint8_t default_dial_rcv_gain;
  uint16_t cid_rcv_threshold;
  uint16_t dial_rcv_threshold;
  uint8_t cid_rcv_time_interval;  // blocks
  uint8_t china_version_flag;
  uint8_t call_direction;
  uint16_t ring_voltage_threshold;  // volts
  uint8_t ring_times_continued;
  uint8_t ring_detect_mode;
  uint8_t cid_standard_mode;  // caller ID by the on-hook standards' rules
  uint8_t dtmf_standard_mode;  // DTMF by the standards receiver (detect/dtmf_standard_state.h)
  uint8_t record_from_pickup;  // record files and keys from the pick-up on
};

extern Settings g_settings;

// Restores every default (tests; the library itself loads once per start).
void ResetToDefaults();
// Applies a configuration text as the file reader does (at most the first
// 2048 bytes count), echoing each value read to the diagnostic log.
void ApplyText(std::string_view text);
// Reads "CARD_SET.DAT" from the current directory; a missing file keeps the
// settings as they are.
void ReadConfigFile();

}  // namespace quelltap::config

#endif  // QUELLTAP_CONFIG_SETTINGS_H_
