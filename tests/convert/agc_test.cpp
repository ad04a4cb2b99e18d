// Kv_AgcRecordFile: frame and block counts kept, the passes, the temporary
// files, untouched formats, and the recording kept when a step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/convert_support.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// What the treatment should give: decode (agc_mode passes), `passes` more on
// the shared state, re-encode; hook bytes as they were.
std::string TreatRecord(const std::string& record, uint32_t agc_mode, uint32_t passes) {
  codec::GSMPARA decoder, encoder;
  codec::GainStageState gain = codec::SharedGainState();
  const size_t frames = record.size() / 34;
  std::vector<int16_t> pcm(frames * 160);
  for (size_t i = 0; i < frames; ++i) {
    codec::DecodeFrameRaw(decoder, reinterpret_cast<const uint8_t*>(record.data()) + i * 34,
                          &pcm[i * 160]);
    codec::RunGainStage(gain, &pcm[i * 160], 160, agc_mode);
  }
  for (size_t i = 0; i < frames; ++i) codec::RunGainStage(gain, &pcm[i * 160], 160, passes & 7);
  std::string out;
  uint8_t frame[34];
  for (size_t i = 0; i < frames; ++i) {
    codec::EncodeFrame(encoder, &pcm[i * 160], frame);
    frame[33] = static_cast<uint8_t>(record[i * 34 + 33]);
    out.append(reinterpret_cast<char*>(frame), 34);
  }
  return out;
}

class AgcTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::string Path(const std::string& n) { return dir.File(n); }
  void ExpectNoTemporaries() {
    EXPECT_FALSE(Exists("T.PCM"));
    EXPECT_FALSE(Exists("TAGC.PCM"));
  }
};

TEST_F(AgcTest, RecordFileKeepsItsFramesAndHookBytes) {
  struct Case {
    uint8_t agc_mode;
    uint32_t passes;
  } cases[] = {{0, 0}, {0, 3}, {2, 0}, {1, 8}, {0, 0xF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "agc_mode " << int{c.agc_mode} << " passes " << c.passes);
    config::g_settings.agc_mode.store(c.agc_mode);
    const std::string record = SpeechRecordFile(90, 20);
    WriteFile(Path("r.dat"), record);
    const std::string expected = TreatRecord(record, c.agc_mode, c.passes);
    log.Clear();
    ASSERT_EQ(Kv_AgcRecordFile(Path("r.dat").c_str(), c.passes), 1);
    const std::string treated = ReadFile(Path("r.dat"));
    EXPECT_EQ(treated.size(), 90u * 34);
    EXPECT_TRUE(treated == expected);
    EXPECT_FALSE(treated == record.substr(0, 90 * 34));  // re-encoding changes the frames
    EXPECT_EQ(log.text(), "\nKv_AgcRecordFile, FormatTag=0\nAgcPcmFile OK,AGC_MODEx=" +
                              std::to_string(c.passes & 7));
    ExpectNoTemporaries();
  }
}

TEST_F(AgcTest, GsmWavKeepsItsBlocksAndHeader) {
  WriteFile(Path("r.dat"), SpeechRecordFile(61));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  const std::string before = ReadFile(Path("g.wav"));
  ASSERT_EQ(before.size(), 60u + 30 * 65);
  // Expected: decode blocks, gain passes, Encode block.
  codec::GainStageState gain = codec::SharedGainState();
  codec::GSMPARA dec, enc;
  std::string expected = before.substr(0, 60);
  std::vector<int16_t> pcm(30 * 320);
  for (int b = 0; b < 30; ++b) {
    codec::DecodeBlock(dec, reinterpret_cast<const uint8_t*>(before.data()) + 60 + b * 65,
                       &pcm[b * 320]);
  }
  for (int f = 0; f < 60; ++f) codec::RunGainStage(gain, &pcm[f * 160], 160, 2);
  for (int b = 0; b < 30; ++b) {
    uint8_t block[65];
    codec::EncodeBlock(enc, &pcm[b * 320], block);
    expected.append(reinterpret_cast<char*>(block), 65);
  }
  codec::SetSharedGainState(codec::GainStageState{});
  ASSERT_EQ(Kv_AgcRecordFile(Path("g.wav").c_str(), 2), 1);
  const std::string after = ReadFile(Path("g.wav"));
  EXPECT_TRUE(after == expected);
  EXPECT_EQ(log.text().substr(log.text().size() - 49),
            "\nKv_AgcRecordFile MS_WAVE_FORMAT_GSM_WAV proc end");
  EXPECT_NE(log.text().find("\nKv_AgcRecordFile, FormatTag=31\nConvertGsmWaveFileToPcmFile OK"),
            std::string::npos);
  ExpectNoTemporaries();
}

TEST_F(AgcTest, OtherFormatsAndMissingFiles) {
  for (uint16_t code : {1, 6, 17}) {
    const std::string wav = Riff(code, 300, '\x11');
    WriteFile(Path("w.wav"), wav);
    EXPECT_EQ(Kv_AgcRecordFile(Path("w.wav").c_str(), 3), 1);
    EXPECT_EQ(ReadFile(Path("w.wav")), wav);
  }
  log.Clear();
  EXPECT_EQ(Kv_AgcRecordFile(Path("none").c_str(), 1), 0);
  EXPECT_EQ(log.text(),
            "\nKv_OpenWaveFile Cant CreateFile\nGetWaveFileFormatTag Cant Open lpWaveFileName"
            "\nKv_AgcRecordFile,GetWaveFileFormatTag Cant Open lpWaveFileName");
  EXPECT_EQ(Kv_AgcRecordFile(nullptr, 1), 0);
  WriteFile(Path("short"), std::string(59, 'x'));
  EXPECT_EQ(Kv_AgcRecordFile(Path("short").c_str(), 1), 0);
  EXPECT_EQ(ReadFile(Path("short")), std::string(59, 'x'));
}

TEST_F(AgcTest, OtherFilesAreNeverTouched) {
  // Files named as the old fixed temporaries, in the current folder and
  // beside the recording, stay as they are; nothing else is left behind.
  const std::string record = SpeechRecordFile(40);
  WriteFile(Path("r.dat"), record);
  WriteFile(Path("s.dat"), SpeechRecordFile(40));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("s.dat").c_str(), Path("g.wav").c_str()), 1);
  for (const std::string& own :
       {std::string("T.PCM"), std::string("TAGC.PCM"), Path("r.dat.agc~")}) {
    WriteFile(own, "the user's own " + own);
  }
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  EXPECT_EQ(Kv_AgcRecordFile(Path("r.dat").c_str(), 1), 1);
  EXPECT_EQ(Kv_AgcRecordFile(Path("g.wav").c_str(), 1), 1);
  EXPECT_EQ(listing(), before);
  for (const std::string& own :
       {std::string("T.PCM"), std::string("TAGC.PCM"), Path("r.dat.agc~")}) {
    EXPECT_EQ(ReadFile(own), "the user's own " + own);
  }
  // A recording named like the old temporary file is treated like any other.
  WriteFile(Path("T.PCM"), record);
  EXPECT_EQ(Kv_AgcRecordFile(Path("T.PCM").c_str(), 1), 1);
  EXPECT_EQ(ReadFile(Path("T.PCM")).size(), record.size());
}

TEST_F(AgcTest, AFullDiskKeepsTheRecording) {
  const std::string record = SpeechRecordFile(1200);  // several buffers of samples
  WriteFile(Path("r.dat"), record);
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  const std::string gsm = ReadFile(Path("g.wav"));
  const uint32_t files_before = QSim_OpenFileCount();
  for (uint32_t failing : {1u, 3u, 1000u}) {
    for (const auto& [name, original] : {std::pair{std::string("r.dat"), record}, {"g.wav", gsm}}) {
      SCOPED_TRACE(name + ", failing writes " + std::to_string(failing));
      QSim_FailFileWrites(failing);
      EXPECT_EQ(Kv_AgcRecordFile(Path(name).c_str(), 1), 0);
      QSim_FailFileWrites(0);
      EXPECT_TRUE(ReadFile(Path(name)) == original);
      EXPECT_EQ(QSim_OpenFileCount(), files_before);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                              std::filesystem::directory_iterator()),
                2);  // r.dat and g.wav only
    }
  }
}

TEST_F(AgcTest, ConcurrentTreatmentsDoNotMixTheirFiles) {
  // With no gain passes the result does not depend on the order of the calls.
  const std::string a = SpeechRecordFile(150);
  const std::string b = SpeechRecordFile(150, 0).substr(34 * 50) + SpeechRecordFile(50);
  WriteFile(Path("a.dat"), a);
  WriteFile(Path("b.dat"), b);
  int32_t ra = 0, rb = 0;
  std::thread ta([&] {
    for (int i = 0; i < 3 && (ra = Kv_AgcRecordFile(Path("a.dat").c_str(), 0)) == 1; ++i) {
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 3 && (rb = Kv_AgcRecordFile(Path("b.dat").c_str(), 0)) == 1; ++i) {
    }
  });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 1);
  EXPECT_EQ(rb, 1);
  // Three treatments each: compare with three sequential ones.
  std::string seq_a = a, seq_b = b;
  for (int i = 0; i < 3; ++i) {
    seq_a = TreatRecord(seq_a, 0, 0);
    seq_b = TreatRecord(seq_b, 0, 0);
  }
  EXPECT_TRUE(ReadFile(Path("a.dat")) == seq_a);
  EXPECT_TRUE(ReadFile(Path("b.dat")) == seq_b);
  ExpectNoTemporaries();
}

}  // namespace
}  // namespace quelltap::testing
