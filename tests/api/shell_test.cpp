// Nothing thrown inside the library crosses an export: with allocations
// failing one after another (through this program's replaced operator new),
// each export gives its failure value and leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "codec/gsm.h"
#include "core/export_shell.h"
#include "platform/os.h"
#include "quelltap/sim.h"
#include "support/counting_new.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

// Fails the n-th allocation of the calling thread while alive.
class FailingAllocation {
 public:
  explicit FailingAllocation(unsigned n) { t_fail_countdown = n; }
  ~FailingAllocation() { t_fail_countdown = 0; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // True once the n-th allocation was made (and failed).
  bool fired() const { return t_fail_countdown == 0; }
};

// Counts the diagnostic lines that report a lack of memory, allocating
// nothing itself (the log sink runs while allocations fail).
std::atomic<uint32_t> g_out_of_memory_lines{0};
void QT_CALL CountingSink(const char* text, uint32_t length, void*) {
  static constexpr char kWords[] = ": out of memory";
  if (length >= sizeof kWords - 1 &&
      std::memcmp(text + length - (sizeof kWords - 1), kWords, sizeof kWords - 1) == 0) {
    g_out_of_memory_lines.fetch_add(1);
  }
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSim_Reset();
    g_out_of_memory_lines.store(0);
    QSim_SetLogSink(CountingSink, nullptr);
  }
  void TearDown() override {
    Kv_ReleaseCard();
    QSim_SetLogSink(nullptr, nullptr);
    QSim_Reset();
  }

  // Polls every 10 ms of simulated time, at most `max_ms`.
  template <class F>
  static bool WaitFor(F done, uint32_t max_ms) {
    for (uint32_t t = 0; t < max_ms && !done(); t += 10) QSim_SleepMs(10);
    return done();
  }

  ScopedTempDir dir_;
};

// A 4 s record file of a tone with a few words' worth of loudness changes.
std::string ToneRecordFile() {
  std::string bytes;
  codec::GSMPARA encoder;
  int16_t samples[codec::kFrameSamples];
  uint8_t frame[codec::kRecordFrameBytes];
  for (int f = 0; f < 200; ++f) {
    const double level = (f / 25) % 2 == 0 ? 2000.0 : 12000.0;
    for (size_t i = 0; i < codec::kFrameSamples; ++i) {
      const double t = static_cast<double>(f * codec::kFrameSamples + i) / 8000.0;
      samples[i] = static_cast<int16_t>(level * std::sin(2.0 * 3.14159265358979 * 440.0 * t));
    }
    codec::EncodeFrame(encoder, samples, frame);
    frame[codec::kGsmFrameBytes] = f < 100 ? codec::kHookOffHook : codec::kHookOnHook;
    bytes.append(reinterpret_cast<const char*>(frame), sizeof frame);
  }
  return bytes;
}

// Checks that Kv_AgcRecordFile, with each of its allocations failing in
// turn, returns 0 and leaves the file byte for byte (or, where it can do
// without that memory, treats it), no temporary file beside it and no file
// open; and treats the file once none fails: for a record file and for a GSM
// WAV file.
TEST_F(ShellTest, AgcRecordFileOutOfMemoryLeavesFileAsItWas) {
  WriteFile("tone.rec", ToneRecordFile());
  ASSERT_EQ(Kv_RecordFileToWaveFile("tone.rec", "tone.wav"), 1);
  for (const char* name : {"tone.rec", "tone.wav"}) {
    SCOPED_TRACE(name);
    const std::string original = ReadFile(name);
    const std::set<std::string> entries = Entries(dir_.path());
    const uint32_t files = QSim_OpenFileCount();
    g_out_of_memory_lines.store(0);
    unsigned refused = 0;
    for (unsigned n = 1;; ++n) {
      SCOPED_TRACE(n);
      int32_t result;
      bool fired;
      {
        FailingAllocation failing(n);
        result = Kv_AgcRecordFile(name, 2);
        fired = failing.fired();
      }
      if (!fired) {
        EXPECT_EQ(result, 1);
        break;
      }
      if (result == 1) {
        // An allocation it does without (a smaller I/O buffer): treated.
        EXPECT_NE(ReadFile(name), original);
        WriteFile(name, original);
      } else {
        ++refused;
        EXPECT_EQ(ReadFile(name), original);
      }
      EXPECT_EQ(Entries(dir_.path()), entries);
      EXPECT_EQ(QSim_OpenFileCount(), files);
      if (HasFailure()) break;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(g_out_of_memory_lines.load(), refused) << "one line per refused treatment";
    EXPECT_NE(ReadFile(name), original) << "the treatment that had its memory changes the file";
    EXPECT_EQ(Entries(dir_.path()), entries);
    EXPECT_EQ(QSim_OpenFileCount(), files);
  }
}

struct Hardware {
  const char* name;
  bool usb;
  uint32_t kind_or_lines;  // USB: lines; PCI: QSIM_PCI_ZQ5810 / QSIM_PCI_ADC
  uint32_t lines_or_class;
};

void PrintTo(const Hardware& h, std::ostream* os) { *os << h.name; }

class StartOutOfMemoryTest : public ShellTest, public ::testing::WithParamInterface<Hardware> {
 protected:
  // Adds the card of the parameter to a fresh simulated world.
  uint32_t AddCard() {
    QSim_Reset();
    const Hardware& h = GetParam();
    return h.usb ? QSim_AddUsbBox(h.kind_or_lines, 9)
                 : QSim_AddPciCard(h.kind_or_lines, h.lines_or_class);
  }
  // True when the card holds no handle of the library.
  bool Closed(uint32_t device) const {
    if (GetParam().usb) return QSim_UsbBoxOpenHandles(device) == 0;
    QSimPciCounters counters{};
    return QSim_GetPciCounters(device, &counters) == 1 && counters.open == 0 &&
           counters.interrupt_open == 0;
  }
};

// Checks that Kv_InitialCard, with each allocation of the calling thread
// failing in turn (the configuration text, the plug handling's state, the
// threads' start ...), either starts or returns 0 with no thread running, no
// file or card handle open and no card counted; and that a start after each
// such failure works as always.
TEST_P(StartOutOfMemoryTest, FailedStartLeavesNothingRunning) {
  WriteFile("CARD_SET.DAT", "use_cfg=1\nchina_version_flag=2\n");
  const uint32_t threads = QSim_LiveThreadCount();
  const uint32_t files = QSim_OpenFileCount();
  unsigned refused = 0;
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE(n);
    const uint32_t device = AddCard();
    int32_t result;
    bool fired;
    {
      FailingAllocation failing(n);
      result = Kv_InitialCard(0, 0, 0);
      fired = failing.fired();
    }
    if (!fired) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Kv_Adder(0, 0), 2u);
      break;
    }
    const auto expect_nothing_left = [&] {
      EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == threads; }, 5000))
          << QSim_LiveThreadCount() - threads << " threads left running";
      EXPECT_EQ(QSim_OpenFileCount(), files);
      EXPECT_TRUE(Closed(device));
    };
    if (result == 0) {
      ++refused;
      EXPECT_EQ(Kv_GetCardNumber(), 0u);
      expect_nothing_left();
      EXPECT_EQ(Kv_InitialCard(0, 0, 0), 1) << "a start after the failed one";
      EXPECT_EQ(Kv_GetCardNumber(), 1u);
    }
    // Else an allocation the library does without (a nothrow one, a thread
    // that does not start).
    EXPECT_EQ(Kv_ReleaseCard(), 1);
    expect_nothing_left();
    if (HasFailure()) break;
  }
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(g_out_of_memory_lines.load(), refused);
}

INSTANTIATE_TEST_SUITE_P(Cards, StartOutOfMemoryTest,
                         ::testing::Values(Hardware{"UsbBox", true, 4, 0},
                                           Hardware{"Zq5810", false, QSIM_PCI_ZQ5810, 8},
                                           Hardware{"AdcFamily", false, QSIM_PCI_ADC, 0x83}),
                         [](const auto& p) { return std::string(p.param.name); });

// A sink that itself fails.
void ThrowingSink(const char*, size_t, void*) { throw std::runtime_error("sink"); }

// Checks the handler's one line: the lack of memory named as such, anything
// else as an internal error; and that a log sink that throws cannot make the
// handler throw (it is noexcept: that would end the process).
TEST(ShellHandlerTest, NamesTheFailureAndNeverThrows) {
  {
    LogCapture capture;
    try {
      throw std::bad_alloc();
    } catch (...) {
      EXPECT_EQ(core::ExportFailure("Kv_Example", 255u), 255u);
    }
    try {
      throw std::runtime_error("lost");
    } catch (...) {
      core::ExportFailure("Kv_Other");
    }
    EXPECT_EQ(capture.text(), "\nKv_Example: out of memory\nKv_Other: internal error");
  }
  os::SetLogSink(ThrowingSink, nullptr);
  try {
    throw std::bad_alloc();
  } catch (...) {
    EXPECT_EQ(core::ExportFailure("Kv_Example", 0), 0);
  }
  os::SetLogSink(nullptr, nullptr);
}

}  // namespace
}  // namespace quelltap::testing
