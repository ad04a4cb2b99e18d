// Record file to WAV conversion: sizes, silence, repacking, decoding, the
// diagnostics and bad input. (The peers' view of the files: peers_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/convert_support.h"
#include "data/signal.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

uint32_t Le32(const std::string& bytes, size_t offset) {
  return codec::LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

std::vector<int16_t> PcmData(const std::string& wav) { return ToSamples(wav.substr(44)); }

class ConvertTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::string Path(const std::string& name) { return dir.File(name); }
  std::string MakeRecord(const std::string& name, const std::string& bytes) {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
};

TEST_F(ConvertTest, GsmWavSizesFollowTheFramePairs) {
  struct Case {
    uint32_t frames, tail, blocks;
  } cases[] = {{0, 0, 0},    {1, 0, 0},     {2, 0, 1},     {100, 0, 50},
               {101, 0, 50}, {101, 33, 50}, {250, 20, 125}};
  for (const Case& c : cases) {
    const std::string record = MakeRecord("r.dat", SpeechRecordFile(c.frames, c.tail));
    ASSERT_EQ(Kv_RecordFileToWaveFile(record.c_str(), Path("g.wav").c_str()), 1);
    const std::string wav = ReadFile(Path("g.wav"));
    const uint32_t data = c.blocks * 65;
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(wav.size(), 60 + data);
    EXPECT_EQ(Le32(wav, 4), 52 + data);
    EXPECT_EQ(Le32(wav, 48), c.blocks * 320);
    EXPECT_EQ(Le32(wav, 56), data);
    EXPECT_TRUE(Exists(record));  // this one keeps the record file
  }
  // A missing record file gives no WAV file.
  EXPECT_EQ(Kv_RecordFileToWaveFile(Path("none.dat").c_str(), Path("e.wav").c_str()), 0);
  EXPECT_FALSE(Exists(Path("e.wav")));
  EXPECT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("no/such/dir.wav").c_str()), 0);
}

TEST_F(ConvertTest, RepackIsLossless) {
  const std::string bytes = SpeechRecordFile(300);
  const std::string record = MakeRecord("r.dat", bytes);
  ASSERT_EQ(Kv_RecordFileToWaveFile(record.c_str(), Path("g.wav").c_str()), 1);
  const std::vector<int16_t> from_wav = ReaderDecode(Path("g.wav"));
  const std::vector<int16_t> from_record = ReaderDecode(record);
  ASSERT_EQ(from_wav.size(), 300u * 160);
  EXPECT_EQ(from_wav, from_record);
  EXPECT_EQ(from_wav, DecodeRecordBytes(bytes));
}

TEST_F(ConvertTest, SilentRecordingsAreDroppedAndOthersBecomeGsmWav) {
  struct Case {
    const char* what;
    std::string bytes;
    bool silent;
  } cases[] = {
      {"10 s idle", IdleRecordFile(500), true},
      {"idle, then loud after 10 s", IdleRecordFile(500) + SpeechRecordFile(200), true},
      {"speech", SpeechRecordFile(120), false},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = MakeRecord("r.dat", c.bytes);
    std::remove(Path("g.wav").c_str());
    ASSERT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), Path("g.wav").c_str()), 1);
    EXPECT_FALSE(Exists(record));
    EXPECT_EQ(Exists(Path("g.wav")), !c.silent);
  }
  // The idle recording still converts when asked without the check.
  const std::string idle = MakeRecord("idle.dat", IdleRecordFile(500));
  ASSERT_EQ(Kv_RecordFileToWaveFile(idle.c_str(), Path("idle.wav").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("idle.wav")).size(), 60u + 250 * 65);
  // A record file that cannot be read is not judged silent: failure, nothing made.
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(Path("none.dat").c_str(), Path("n.wav").c_str()), 0);
  EXPECT_FALSE(Exists(Path("n.wav")));
}

TEST_F(ConvertTest, SilenceCheckRunsThroughTheGainStage) {
  // Quiet speech: silent at pass count 0, loud enough once the stage lifts it.
  std::vector<int16_t> speech = SpeechLikeSamples();
  for (int16_t& s : speech) s = static_cast<int16_t>(s / 20);
  codec::GSMPARA encoder;
  std::string quiet;
  uint8_t frame[34];
  for (size_t i = 0; i < 500; ++i) {
    codec::EncodeRecordFrame(encoder, speech.data() + (i % (speech.size() / 160)) * 160, false,
                             frame);
    quiet.append(reinterpret_cast<const char*>(frame), 34);
  }
  MakeRecord("q.dat", quiet);
  ASSERT_EQ(Kv_ConvertRecordFileToWavFile(Path("q.dat").c_str(), Path("q.wav").c_str()), 1);
  EXPECT_FALSE(Exists(Path("q.wav")));
  MakeRecord("q.dat", quiet);
  config::g_settings.agc_mode.store(3);
  ASSERT_EQ(Kv_ConvertRecordFileToWavFile(Path("q.dat").c_str(), Path("q.wav").c_str()), 1);
  EXPECT_TRUE(Exists(Path("q.wav")));
}

TEST_F(ConvertTest, RecordFileFormatOtherThanOneTouchesNothing) {
  config::g_settings.record_file_format = 0;
  const std::string record = MakeRecord("r.dat", SpeechRecordFile(100));
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), Path("g.wav").c_str()), 1);
  EXPECT_TRUE(Exists(record));
  EXPECT_FALSE(Exists(Path("g.wav")));
}

TEST_F(ConvertTest, RecordFileIsKeptWhenTheWavCannotBeMade) {
  const std::string record = MakeRecord("r.dat", SpeechRecordFile(100));
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), Path("no/dir/g.wav").c_str()), 0);
  EXPECT_EQ(ReadFile(record), SpeechRecordFile(100));
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(nullptr, Path("g.wav").c_str()), 0);
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), nullptr), 0);
  EXPECT_TRUE(Exists(record));
}

TEST_F(ConvertTest, RecordFileIsKeptWhenTheDiskIsFull) {
  const std::string bytes = SpeechRecordFile(3000);
  const std::string record = MakeRecord("r.dat", bytes);
  const uint32_t files_before = QSim_OpenFileCount();
  for (uint32_t failing : {1u, 2u, 1000u}) {
    QSim_FailFileWrites(failing);
    EXPECT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), Path("g.wav").c_str()), 0) << failing;
    QSim_FailFileWrites(0);
    EXPECT_TRUE(ReadFile(record) == bytes);
    EXPECT_EQ(QSim_OpenFileCount(), files_before);
  }
  EXPECT_EQ(Kv_ConvertRecordFileToWavFile(record.c_str(), Path("g.wav").c_str()), 1);
  EXPECT_FALSE(Exists(record));
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
}

TEST_F(ConvertTest, RecordToPcmWavDecodesEveryCompleteFrame) {
  const std::string bytes = SpeechRecordFile(101, 17);
  const std::string record = MakeRecord("r.dat", bytes);
  const std::vector<int16_t> expected = DecodeRecordBytes(bytes);
  std::string first;
  for (uint32_t ignored : {0u, 1u, 0xFFFFFFFFu}) {
    ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(record.c_str(), Path("p.wav").c_str(), ignored), 1);
    const std::string wav = ReadFile(Path("p.wav"));
    ASSERT_EQ(wav.size(), 44u + 32320);
    EXPECT_EQ(Le32(wav, 4), 32356u);
    EXPECT_EQ(Le32(wav, 40), 32320u);
    EXPECT_EQ(PcmData(wav), expected);
    if (first.empty()) first = wav;
    EXPECT_EQ(wav, first) << ignored;
  }
  ASSERT_EQ(Kv_Gsm2WaveFile(record.c_str(), Path("g2w.wav").c_str()), 1);
  EXPECT_EQ(ReadFile(Path("g2w.wav")), first);
  // The header is the one PCM header.
  uint8_t header[44];
  codec::PCMWAVEHEAD head;
  head.data_size = 32320;
  head.Pack(header);
  EXPECT_EQ(first.substr(0, 44), std::string(reinterpret_cast<char*>(header), 44));
}

TEST_F(ConvertTest, PcmOutputPassesThroughTheGainStage) {
  const std::string bytes = SpeechRecordFile(60);
  const std::string record = MakeRecord("r.dat", bytes);
  std::vector<int16_t> expected = DecodeRecordBytes(bytes);
  codec::GainStageState mirror = codec::SharedGainState();
  for (size_t i = 0; i < expected.size(); i += 160)
    codec::RunGainStage(mirror, &expected[i], 160, 2);
  config::g_settings.agc_mode.store(2);
  ASSERT_EQ(Kv_Gsm2WaveFile(record.c_str(), Path("p.wav").c_str()), 1);
  EXPECT_EQ(PcmData(ReadFile(Path("p.wav"))), expected);
  const codec::GainStageState after = codec::SharedGainState();
  EXPECT_EQ(std::memcmp(&after, &mirror, sizeof after), 0);
}

TEST_F(ConvertTest, GsmWavSourceBecomesPcmWav) {
  const std::string bytes = SpeechRecordFile(80, 5);
  MakeRecord("r.dat", bytes);
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  std::string gsm = ReadFile(Path("g.wav"));
  // Bytes after the data that are no chunk are not converted, and said so once.
  WriteFile(Path("g.wav"), gsm + std::string(30, '\0'));
  log.Clear();
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("g.wav").c_str(), Path("p.wav").c_str(), 7), 1);
  EXPECT_EQ(log.text(),
            "\nConvertGsmWaveFileToPcmFile: " + Path("g.wav") +
                ": 30 bytes after its data chunk are no chunk (is its data size too small?); "
                "only the data chunk is converted"
            "\nConvertGsmWaveFileToPcmFile OK"
            "\nConvertPcmFileToPcmWaveFile(): Open File OK!"
            "\nwrite PcmFileHead: r=44,sizeof(PCMWAVEHEAD)=44"
            "\nConvertPcmFileToPcmWaveFile():OK!!!!!!!!!!!!!!!!");
  const std::string wav = ReadFile(Path("p.wav"));
  ASSERT_EQ(wav.size(), 44u + 40 * 640);
  EXPECT_EQ(Le32(wav, 40), 40u * 640);
  EXPECT_EQ(PcmData(wav), DecodeRecordBytes(bytes));
}

TEST_F(ConvertTest, PcmConversionBadInputs) {
  const std::string probe_failed =
      "\nKv_OpenWaveFile Cant CreateFile\nGetWaveFileFormatTag Cant Open lpWaveFileName"
      "\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File";
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("none").c_str(), Path("p.wav").c_str(), 0), 0);
  EXPECT_EQ(log.text(), probe_failed);
  EXPECT_FALSE(Exists(Path("p.wav")));

  WriteFile(Path("short"), std::string(59, 'x'));
  log.Clear();
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("short").c_str(), Path("p.wav").c_str(), 0), 0);
  EXPECT_EQ(log.text(),
            "\nGetWaveFileFormatTag Cant Open lpWaveFileName"
            "\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File");
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(nullptr, Path("p.wav").c_str(), 0), 0);

  // PCM and A-law sources are left alone.
  for (uint16_t code : {1, 6, 17, 85}) {
    WriteFile(Path("w.wav"), Riff(code, 200));
    EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("w.wav").c_str(), Path("p.wav").c_str(), 0),
              1);
    EXPECT_FALSE(Exists(Path("p.wav"))) << code;
  }

  // A GSM WAV source whose output cannot be made.
  MakeRecord("r.dat", SpeechRecordFile(10));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  log.Clear();
  EXPECT_EQ(
      Kv_ConvertRecordFileToPcmWaveFile(Path("g.wav").c_str(), Path("no/dir/p.wav").c_str(), 0), 0);
  // Each failure line is followed by one naming the file and the system's reason.
  EXPECT_EQ(log.text().rfind(
                "\nConvertGsmWaveFileToPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE"
                "\nKv_ConvertRecordFileToPcmWaveFile: cannot create " +
                    Path("no/dir/p.wav") + ": ",
                0),
            0u)
      << log.text();

  // A record file source whose output cannot be made: a failure too.
  WriteFile(Path("r60.dat"), SpeechRecordFile(10));
  EXPECT_EQ(
      Kv_ConvertRecordFileToPcmWaveFile(Path("r60.dat").c_str(), Path("no/dir/p.wav").c_str(), 0),
      0);

  log.Clear();
  EXPECT_EQ(Kv_Gsm2WaveFile(Path("none").c_str(), Path("p.wav").c_str()), 0);
  EXPECT_EQ(log.text().rfind("do not open input GsmFileName file\nKv_Gsm2WaveFile: cannot read " +
                                 Path("none") + ": ",
                             0),
            0u)
      << log.text();
  EXPECT_FALSE(Exists(Path("p.wav")));
  log.Clear();
  EXPECT_EQ(Kv_Gsm2WaveFile(Path("r.dat").c_str(), Path("no/dir/p.wav").c_str()), 0);
  EXPECT_EQ(log.text().rfind("do not open Wave file \nKv_Gsm2WaveFile: cannot create ", 0), 0u)
      << log.text();
}

TEST_F(ConvertTest, TruncatedGsmWavConvertsTheWholeBlocks) {
  MakeRecord("r.dat", SpeechRecordFile(40));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  const std::string gsm = ReadFile(Path("g.wav"));
  WriteFile(Path("t.wav"), gsm.substr(0, 60 + 65 * 7 + 40));  // header still claims 20 blocks
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("t.wav").c_str(), Path("p.wav").c_str(), 0), 1);
  EXPECT_EQ(ReadFile(Path("p.wav")).size(), 44u + 7 * 640);
  WriteFile(Path("t.wav"), gsm.substr(0, 60));
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("t.wav").c_str(), Path("p.wav").c_str(), 0), 1);
  EXPECT_EQ(ReadFile(Path("p.wav")).size(), 44u);
}

}  // namespace
}  // namespace quelltap::testing
