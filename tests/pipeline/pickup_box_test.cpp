// Recording from the pick-up through the exports on simulated hardware, as
// an application does it: CARD_SET.DAT with record_from_pickup=1, a tone that
// starts the moment the handset is lifted, a network listen and a record
// file both opened on the off-hook message. The listener hears the tone from
// its first block, in the very frames the file holds.
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace {

using quelltap::testing::ReadFile;
using quelltap::testing::ScopedTempDir;
using quelltap::testing::WriteFile;

constexpr double kToneHz = 1010;
constexpr double kAmplitude = 8000;
constexpr size_t kFrame = 34;

// The tone from sample g_tone_from on, silence before.
std::atomic<uint64_t> g_tone_from{UINT64_MAX};

void QT_CALL Tone(void*, uint64_t first, int16_t* samples, uint32_t count) {
  const uint64_t from = g_tone_from.load();
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t n = first + k;
    samples[k] = n < from
                     ? 0
                     : static_cast<int16_t>(kAmplitude * std::cos(2 * std::numbers::pi * kToneHz *
                                                                  double(n - from) / 8000));
  }
}

// Frames decoded by libgsm; per 20 ms block: tone present, and its phase.
struct Heard {
  size_t first_tone = SIZE_MAX;
  size_t tone_blocks = 0;
  double largest_phase_step = 0;  // degrees, between neighbouring tone blocks
};

Heard Listen(const std::string& frames) {
  gsm g = gsm_create();
  Heard h;
  const double w = 2 * std::numbers::pi * kToneHz / 8000;
  std::vector<double> phase;
  for (size_t b = 0; (b + 1) * kFrame <= frames.size(); ++b) {
    gsm_byte frame[33];
    std::copy_n(frames.data() + b * kFrame, 33, frame);
    gsm_signal x[160];
    gsm_decode(g, frame, x);
    double energy = 0, re = 0, im = 0;
    for (size_t k = 0; k < 160; ++k) {
      const double n = double(b * 160 + k);
      energy += double(x[k]) * x[k];
      re += x[k] * std::cos(w * n);
      im -= x[k] * std::sin(w * n);
    }
    if (energy / 160 <= 0.5 * kAmplitude * kAmplitude / 2) continue;
    if (h.first_tone == SIZE_MAX) h.first_tone = b;
    ++h.tone_blocks;
    phase.push_back(std::atan2(im, re));
  }
  gsm_destroy(g);
  for (size_t i = 3; i < phase.size(); ++i) {
    const double d = std::remainder(phase[i] - phase[i - 1], 2 * std::numbers::pi);
    h.largest_phase_step = std::max(h.largest_phase_step, std::abs(d) * 180 / std::numbers::pi);
  }
  return h;
}

enum class Kind { kUsb, kZq5810, kAdc };

struct Device {
  const char* name;
  Kind kind;
  uint32_t lines_or_class;  // USB, ZQ5810: lines; ADC: class
  uint32_t lines;
  uint32_t window_blocks;  // one analysis step, in whole blocks
};

void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

class PickupBox : public ::testing::TestWithParam<Device> {
 protected:
  void SetUp() override {
    QSim_Reset();
    WriteFile(dir_.File("CARD_SET.DAT"), "use_cfg=1\nrecord_from_pickup=1\n");
    const Device& d = GetParam();
    sim_ = d.kind == Kind::kUsb
               ? QSim_AddUsbBox(d.lines_or_class, 9)
               : QSim_AddPciCard(d.kind == Kind::kZq5810 ? QSIM_PCI_ZQ5810 : QSIM_PCI_ADC,
                                 d.lines_or_class);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    window_ = QSim_CreateWindow();
    Kv_RegisteAppMainWndHandle(window_);
    QSim_SleepMs(2000);  // identified, and the lines' histories on-hook
    uint32_t m, wp, lp;
    while (QSim_GetMessage(window_, 0, &m, &wp, &lp) == 1) {
    }
  }
  void TearDown() override {
    Kv_RegisteAppMainWndHandle(nullptr);
    Kv_ReleaseCard();
    QSim_DestroyWindow(window_);
    QSim_Reset();
    g_tone_from.store(UINT64_MAX);
  }

  ScopedTempDir dir_;
  uint32_t sim_ = 0;
  void* window_ = nullptr;
};

// Checks that the listen and the file opened on the off-hook message both
// begin before the tone (at most one analysis window and a block), carry
// one unbroken tone, and hold the same frames; and that nothing stays open.
TEST_P(PickupBox, ListenAndFileOpenedOnTheMessageBeginAtThePickUp) {
  const Device& d = GetParam();
  const uint32_t line = d.lines - 1;
  const uint32_t device = KV_GetDevHandle(0);
  const uint32_t files_before = QSim_OpenFileCount();
  g_tone_from.store(QSim_NowMs() * 8);
  QSim_SetLineAudioSource(sim_, line, &Tone, nullptr);
  QSim_SetLineVoltage(sim_, line, QSIM_OFF_HOOK_VOLTS, 0);

  uint32_t m = 0, wp = 0, lp = 0;
  ASSERT_EQ(QSim_GetMessage(window_, 2000, &m, &wp, &lp), 1);
  ASSERT_EQ(m, QT_MSG_OFF_HOOK);
  ASSERT_EQ(wp, line);
  void* event = QSim_CreateEvent();
  uint8_t dest[136];
  Kv_StartNetListen(device, line, dest, event);
  const std::string path = dir_.File("call.rec");
  ASSERT_EQ(Kv_StartRecordFile(device, line, path.c_str()), 1);
  std::string heard;
  for (int group = 0; group < 25; ++group) {
    ASSERT_EQ(QSim_WaitEvent(event, 1000), 1) << group;
    heard.append(reinterpret_cast<char*>(dest), sizeof dest);
  }
  Kv_StopNetListen(device, line);
  Kv_StopRecordFile(device, line);
  QSim_CloseEvent(event);
  EXPECT_EQ(QSim_OpenFileCount(), files_before);

  const std::string file = ReadFile(path);
  ASSERT_GE(file.size(), heard.size());
  EXPECT_EQ(file.substr(0, heard.size()), heard) << "the listener gets the file's frames";
  const Heard h = Listen(heard);
  EXPECT_LE(h.first_tone, d.window_blocks + 1);
  EXPECT_GE(h.first_tone, 1u) << "the stream begins before the tone";
  EXPECT_EQ(h.tone_blocks, 100 - h.first_tone);
  EXPECT_LT(h.largest_phase_step, 25.0);
}

const Device kDevices[] = {
    {"Usb4", Kind::kUsb, 4, 4, 4},
    {"Usb16", Kind::kUsb, 16, 16, 7},
    {"Zq5810x8", Kind::kZq5810, 8, 8, 3},
    {"Adc83", Kind::kAdc, 0x83, 8, 1},
};

INSTANTIATE_TEST_SUITE_P(Devices, PickupBox, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<Device>& i) { return i.param.name; });

}  // namespace
