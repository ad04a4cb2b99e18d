// Record files and network listen, written by the pass on a card fixture and
// checked against libgsm coding the same samples.
#include "pipeline/recording.h"

#include <gsm.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/gsm.h"
#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "platform/os.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::pipeline {
namespace {

using codec::kGsmFrameBytes;
using codec::kRecordFrameBytes;
using testing::CardFixture;
using testing::ScopedTempDir;
using Frame = std::vector<uint8_t>;

// libgsm coding blocks in order with one fresh state, as a line encoder does.
class PeerEncoder {
 public:
  PeerEncoder() : gsm_(gsm_create()) {}
  ~PeerEncoder() { gsm_destroy(gsm_); }
  Frame Encode(const int16_t* block) {
    Frame out(kGsmFrameBytes);
    std::vector<gsm_signal> in(block, block + kBlockSamples);
    gsm_encode(gsm_, in.data(), out.data());
    return out;
  }

 private:
  gsm gsm_;
};

std::vector<int16_t> DecodeFrames(const std::string& file_bytes) {
  gsm dec = gsm_create();
  std::vector<int16_t> out;
  for (size_t at = 0; at + kRecordFrameBytes <= file_bytes.size(); at += kRecordFrameBytes) {
    gsm_byte frame[kGsmFrameBytes];
    std::memcpy(frame, file_bytes.data() + at, kGsmFrameBytes);
    gsm_signal pcm[kBlockSamples];
    gsm_decode(dec, frame, pcm);
    out.insert(out.end(), pcm, pcm + kBlockSamples);
  }
  gsm_destroy(dec);
  return out;
}

// Five seconds of synthetic speech at 8 kHz: espeak-ng, resampled by sox.
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> samples = [] {
    char dir[] = "/tmp/qt_speech_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string wav = std::string(dir) + "/speech.wav";
    const std::string raw = std::string(dir) + "/speech.raw";
    const std::string cmd =
        "espeak-ng -w " + wav +
        " 'The quick brown fox jumps over the lazy dog while the recording library codes"
        " every block of this line into frames.' && sox " +
        wav + " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + raw + " trim 0 5";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bytes = testing::ReadFile(raw);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    rmdir(dir);
    return out;
  }();
  return samples;
}

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ref.size() && i < test.size(); ++i) {
    signal += double(ref[i]) * ref[i];
    noise += (double(ref[i]) - test[i]) * (double(ref[i]) - test[i]);
  }
  return 10 * std::log10(signal / noise);
}

int64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

Frame FrameAt(const std::string& bytes, size_t index) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + index * kRecordFrameBytes;
  return Frame(p, p + kRecordFrameBytes);
}

Frame GsmPart(const Frame& record_frame) {
  return Frame(record_frame.begin(), record_frame.begin() + kGsmFrameBytes);
}

class RecordingTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  CardFixture fx_{2};
};

// Checks a 5 s recording of speech: 250 record frames, each the libgsm frame
// of its block followed by the hook byte of that moment, decoding back to the
// speech at the SNR of GSM full rate.
TEST_F(RecordingTest, SpeechRecording) {
  const auto blocks = testing::SplitBlocks(Speech());
  ASSERT_EQ(blocks.size(), 250u);
  const std::string path = dir_.File("speech.rec");
  const uint32_t open_before = QSim_OpenFileCount();
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 1, path.c_str()), 1);
  EXPECT_EQ(FileBytes(path), 0);  // nothing written at the start
  // Hook byte per block: 0xFF exactly when the three newest windows are on-hook.
  constexpr uint32_t kHooks[] = {0xFFFFFFFF, 0, 7, 3, 0xFFFFFFF8, 0x0000000F, 6};
  constexpr uint8_t kHookBytes[] = {0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00};
  for (size_t b = 0; b < blocks.size(); ++b) {
    fx_.line(1).hook_history.store(kHooks[(b / 10) % 7]);
    fx_.Set(1, blocks[b].data());
    fx_.Fill(0, static_cast<int16_t>(b * 100));  // the idle line has other audio
    RunPass(fx_.card());
  }
  Kv_StopRecordFile(fx_.device(), 1);
  EXPECT_EQ(QSim_OpenFileCount(), open_before);

  const std::string bytes = testing::ReadFile(path);
  ASSERT_EQ(bytes.size(), 250 * kRecordFrameBytes);
  PeerEncoder peer;
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    const Frame frame = FrameAt(bytes, b);
    ASSERT_EQ(GsmPart(frame), peer.Encode(blocks[b].data()));
    ASSERT_EQ(frame[kGsmFrameBytes], kHookBytes[(b / 10) % 7]);
  }
  const double snr = SnrDb(Speech(), DecodeFrames(bytes));
  // libgsm round trip of this speech measures about 11 dB.
  EXPECT_GT(snr, 8.0);
}

// Checks that a line that is neither recorded nor streamed is not coded: its
// first recorded frame is the one a fresh encoder makes.
TEST_F(RecordingTest, IdleLineEncoderDoesNotAdvance) {
  const auto blocks = testing::SplitBlocks(Speech());
  for (size_t b = 0; b < 100; ++b) {
    fx_.Set(0, blocks[b].data());
    RunPass(fx_.card());
  }
  const std::string path = dir_.File("late.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, path.c_str()), 1);
  PeerEncoder peer;
  for (size_t b = 100; b < 110; ++b) {
    fx_.Set(0, blocks[b].data());
    RunPass(fx_.card());
  }
  Kv_StopRecordFile(fx_.device(), 0);
  const std::string bytes = testing::ReadFile(path);
  ASSERT_EQ(bytes.size(), 10 * kRecordFrameBytes);
  for (size_t b = 100; b < 110; ++b) {
    EXPECT_EQ(GsmPart(FrameAt(bytes, b - 100)), peer.Encode(blocks[b].data())) << b;
  }
}

// Checks the start and stop rules: an existing file is emptied, a second start
// closes the first file with its frames, a file that cannot be created leaves
// the line not recorded, bad lines are refused, nothing is written at closing.
TEST_F(RecordingTest, StartAndStopRules) {
  const std::string a = dir_.File("a.rec"), b = dir_.File("b.rec");
  testing::WriteFile(a, std::string(1000, 'x'));
  const uint32_t open_before = QSim_OpenFileCount();
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, a.c_str()), 1);
  EXPECT_EQ(FileBytes(a), 0);
  for (int n = 0; n < 50; ++n) RunPass(fx_.card());
  EXPECT_EQ(FileBytes(a), 50 * 34);
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 0, b.c_str()), 1);
  for (int n = 0; n < 3; ++n) RunPass(fx_.card());
  EXPECT_EQ(FileBytes(a), 50 * 34);
  EXPECT_EQ(FileBytes(b), 3 * 34);
  EXPECT_EQ(Kv_CheckRecordFileEnd(fx_.device(), 0), 0);
  EXPECT_EQ(Kv_CheckRecordFileEnd(fx_.device(), 1), 0);
  EXPECT_EQ(Kv_CheckRecordFileEnd(fx_.device() + 1, 0), 0);

  // Cannot be created: the earlier recording is closed and the line is idle.
  EXPECT_EQ(Kv_StartRecordFile(fx_.device(), 0, dir_.File("no/such/dir.rec").c_str()), 0);
  EXPECT_EQ(fx_.line(0).record_handle.load(), os::kInvalidFile);
  EXPECT_EQ(QSim_OpenFileCount(), open_before);
  RunPass(fx_.card());
  EXPECT_EQ(FileBytes(b), 3 * 34);
  EXPECT_EQ(Kv_StartRecordFile(fx_.device(), 0, nullptr), 0);

  // Missing card or line 16: refused, nothing created.
  const std::string c = dir_.File("c.rec");
  EXPECT_EQ(Kv_StartRecordFile(fx_.device() + 1, 0, c.c_str()), 0);
  EXPECT_EQ(Kv_StartRecordFile(fx_.device(), 16, c.c_str()), 0);
  EXPECT_EQ(FileBytes(c), -1);
  Kv_StopRecordFile(fx_.device() + 1, 0);
  Kv_StopRecordFile(fx_.device(), 16);

  // Global addressing: line 1 of the only card.
  ASSERT_EQ(Kv_StartRecordFile(0, 1, c.c_str()), 1);
  RunPass(fx_.card());
  Kv_StopRecordFile(0, 1);
  Kv_StopRecordFile(0, 1);  // stopping twice is harmless
  RunPass(fx_.card());
  EXPECT_EQ(FileBytes(c), 34);
  EXPECT_EQ(QSim_OpenFileCount(), open_before);
}

// Checks that failing writes lose exactly their frames; the file stays
// attached and the later frames follow.
TEST_F(RecordingTest, WriteFailureLosesOnlyThoseFrames) {
  const auto blocks = testing::SplitBlocks(Speech());
  const std::string path = dir_.File("fail.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 1, path.c_str()), 1);
  PeerEncoder peer;
  std::vector<Frame> expected;
  for (size_t b = 0; b < 30; ++b) {
    if (b == 10) QSim_FailFileWrites(3);
    if (b == 20) QSim_FailFileWrites(1);
    fx_.Set(1, blocks[b].data());
    RunPass(fx_.card());
    const Frame f = peer.Encode(blocks[b].data());  // the encoder advances regardless
    if ((b < 10 || b > 12) && b != 20) expected.push_back(f);
  }
  Kv_StopRecordFile(fx_.device(), 1);
  const std::string bytes = testing::ReadFile(path);
  ASSERT_EQ(bytes.size(), expected.size() * kRecordFrameBytes);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(GsmPart(FrameAt(bytes, i)), expected[i]) << i;
}

// Checks that a network listen on a recorded line receives exactly the bytes
// of the record file, 136 at a time with one event per group; that a listen
// without a file still codes and delivers; and that after the stop nothing
// more arrives.
TEST_F(RecordingTest, NetListenDeliversTheRecordedBytes) {
  const auto blocks = testing::SplitBlocks(Speech());
  const std::string path = dir_.File("net.rec");
  void* event = QSim_CreateEvent();
  void* event2 = QSim_CreateEvent();
  uint8_t dest[kNetListenBytes], dest2[kNetListenBytes];
  ASSERT_EQ(Kv_StartRecordFile(fx_.device(), 1, path.c_str()), 1);
  Kv_StartNetListen(fx_.device(), 1, dest, event);
  Kv_StartNetListen(0, 0, dest2, event2);  // line 0, no file
  std::string received, received2;
  PeerEncoder peer0;
  std::vector<Frame> line0;
  for (size_t b = 0; b < 42; ++b) {
    fx_.Set(1, blocks[b].data());
    fx_.Set(0, blocks[b + 100].data());
    RunPass(fx_.card());
    line0.push_back(peer0.Encode(blocks[b + 100].data()));
    const bool group_done = b % 4 == 3;
    ASSERT_EQ(QSim_WaitEvent(event, 0), group_done ? 1 : 0) << b;
    ASSERT_EQ(QSim_WaitEvent(event2, 0), group_done ? 1 : 0) << b;
    if (group_done) {
      received.append(reinterpret_cast<char*>(dest), kNetListenBytes);
      received2.append(reinterpret_cast<char*>(dest2), kNetListenBytes);
    }
  }
  Kv_StopRecordFile(fx_.device(), 1);
  const std::string file = testing::ReadFile(path);
  ASSERT_EQ(file.size(), 42 * kRecordFrameBytes);
  EXPECT_EQ(received.size(), 40 * kRecordFrameBytes);
  EXPECT_TRUE(file.compare(0, received.size(), received) == 0);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(GsmPart(FrameAt(received2, i)), line0[i]) << i;

  // Stopped: no more events, the destination keeps its last group.
  Kv_StopNetListen(fx_.device(), 1);
  Kv_StopNetListen(fx_.device(), 0);
  std::memset(dest, 0xAB, sizeof dest);
  for (int n = 0; n < 8; ++n) RunPass(fx_.card());
  EXPECT_EQ(QSim_WaitEvent(event, 0), 0);
  EXPECT_EQ(QSim_WaitEvent(event2, 0), 0);
  for (uint8_t v : dest) ASSERT_EQ(v, 0xAB);

  // A restart begins a new group from the first half.
  Kv_StartNetListen(fx_.device(), 1, dest, event);
  for (int n = 0; n < 3; ++n) RunPass(fx_.card());
  EXPECT_EQ(QSim_WaitEvent(event, 0), 0);
  RunPass(fx_.card());
  EXPECT_EQ(QSim_WaitEvent(event, 0), 1);
  // Missing lines are ignored.
  Kv_StartNetListen(fx_.device(), 16, dest, event);
  Kv_StartNetListen(fx_.device() + 1, 0, dest, event);
  Kv_StopNetListen(fx_.device() + 1, 0);
  EXPECT_EQ(fx_.line(0).net_listen.active.load(), 0u);
  QSim_CloseEvent(event);
  QSim_CloseEvent(event2);
}

// Checks the record-file hand-over under load: an application thread starts
// and stops recordings on all 16 lines 1000 times while another thread runs
// passes as fast as it can. Every file holds whole record frames, and a file
// opened right after a stop (which reuses the freed descriptor) receives no
// stray frame. Net listens on the odd lines come and go as well: once
// Kv_StopNetListen has returned, the destination is not written again.
TEST(RecordingStressTest, StartStopWhilePassesRun) {
  ScopedTempDir dir;
  CardFixture fx(16);
  struct Acquisition {
    CardRecord& card;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> passes{0};
    std::thread thread{[this] {
      while (!stop.load()) {
        RunPass(card);
        passes.fetch_add(1);
      }
    }};
    ~Acquisition() {
      stop.store(true);
      QSim_ExternalBegin();
      thread.join();
      QSim_ExternalEnd();
    }
  };
  auto acq = std::make_unique<Acquisition>(fx.card());
  auto wait_passes = [&](uint32_t n) {
    const uint32_t target = acq->passes.load() + n;
    for (uint64_t spin = 0; acq->passes.load() < target; ++spin) {
      ASSERT_LT(spin, 2000000000u) << "passes stopped";
      std::this_thread::yield();
    }
  };
  // On tmpfs where there is one: the quicker a canary is opened after a
  // stop, the likelier a wrong hand-over writes into it.
  char shm[] = "/dev/shm/qt_stress_XXXXXX";
  const std::string base = mkdtemp(shm) != nullptr ? std::string(shm) : dir.path();
  std::vector<std::string> rec(16), canary(16);
  for (uint32_t i = 0; i < 16; ++i) {
    rec[i] = base + "/line" + std::to_string(i) + ".rec";
    canary[i] = base + "/canary" + std::to_string(i);
  }
  static uint8_t dest[16][kNetListenBytes];
  void* events[16];
  for (auto& e : events) e = QSim_CreateEvent();
  constexpr char kMark[] = "CANARY!";
  const uint32_t open_before = QSim_OpenFileCount();
  for (uint32_t iter = 0; iter < 1000; ++iter) {
    for (uint32_t i = 0; i < 16; ++i) {
      ASSERT_EQ(Kv_StartRecordFile(fx.device(), i, rec[i].c_str()), 1);
      if (i % 2) Kv_StartNetListen(fx.device(), i, dest[i], events[i]);
    }
    wait_passes(1);
    os::File canaries[16];
    // Even iterations stop each line while the pass is inside its step (the
    // moment a wrong hand-over goes astray); odd ones run against the pass's
    // line order.
    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t i = iter % 2 ? 15 - k : k;
      for (uint32_t spin = 0; iter % 2 == 0 && spin < 1000000; ++spin) {
        if (fx.line(i).record_in_use.load() != 0) break;
        std::this_thread::yield();
      }
      if (i % 2) {
        Kv_StopNetListen(fx.device(), i);
        std::memset(dest[i], 0xAB, kNetListenBytes);
      }
      Kv_StopRecordFile(fx.device(), i);
      canaries[i] = os::OpenFile(canary[i].c_str(), os::Open::kCreateWrite);
      ASSERT_NE(canaries[i], os::kInvalidFile);
      ASSERT_EQ(os::WriteFile(canaries[i], kMark, 7), 7);
    }
    wait_passes(2);
    for (uint32_t i = 0; i < 16; ++i) {
      os::CloseFile(canaries[i]);
      ASSERT_EQ(FileBytes(canary[i]), 7) << "line " << i << " iteration " << iter;
      ASSERT_EQ(FileBytes(rec[i]) % 34, 0) << "line " << i << " iteration " << iter;
      if (i % 2) {
        for (uint8_t v : dest[i]) ASSERT_EQ(v, 0xAB) << "line " << i << " iteration " << iter;
      }
    }
  }
  const uint32_t passes = acq->passes.load();
  acq.reset();
  EXPECT_EQ(QSim_OpenFileCount(), open_before);
  EXPECT_GT(passes, 250u);
  for (auto& e : events) QSim_CloseEvent(e);
  for (uint32_t i = 0; i < 16; ++i) {
    std::remove(rec[i].c_str());
    std::remove(canary[i].c_str());
  }
  if (base != dir.path()) rmdir(base.c_str());
}

}  // namespace
}  // namespace quelltap::pipeline
