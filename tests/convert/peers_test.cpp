// Every kind of WAV file the library writes, read by sox, ffmpeg and
// libsndfile: the GSM WAV files decode to the samples Kv_DecodeWaveFileData
// gives, the PCM WAV files hold the samples the library decoded. Host only:
// the peers run through the shell (not cross-built, as the spandsp suites
// are not).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "convert/convert_support.h"
#include "data/speech.h"
#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

// Samples of a file's data as a peer reads it ("sox", "ffmpeg", "sndfile").
std::vector<int16_t> PeerDecode(const std::string& peer, const std::string& wav_path) {
  const std::string raw = wav_path + "." + peer + ".raw";
  const std::string in = "'" + wav_path + "'";
  std::string command;
  if (peer == "sox") {
    command = "sox " + in + " -t raw -e signed-integer -b 16 '" + raw + "'";
  } else if (peer == "ffmpeg") {
    command = "ffmpeg -v error -y -i " + in + " -f s16le '" + raw + "'";
  } else {
    command = "sndfile-convert -pcm16 " + in + " '" + raw + "'";
  }
  if (Shell(command + " 2>/dev/null") != 0) return {-1};  // no sample list a test expects
  return ToSamples(Slurp(raw));
}

constexpr const char* kPeers[] = {"sox", "ffmpeg", "sndfile"};

class PeersTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::string Path(const std::string& name) { return dir.File(name); }

  void ExpectPeersRead(const std::string& wav, const std::vector<int16_t>& samples) {
    for (const char* peer : kPeers)
      EXPECT_EQ(PeerDecode(peer, wav), samples) << peer << " on " << wav;
  }
};

TEST_F(PeersTest, WavFilesOfEveryConverter) {
  const std::string bytes = SpeechRecordFile(301, 11);
  WriteFile(Path("r.dat"), bytes);
  const std::vector<int16_t> decoded = DecodeRecordBytes(bytes);  // all 301 frames
  const std::vector<int16_t> even(decoded.begin(), decoded.begin() + 300 * 160);

  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  ASSERT_EQ(ReaderDecode(Path("g.wav")), even);
  ExpectPeersRead(Path("g.wav"), even);

  WriteFile(Path("c.dat"), bytes);
  ASSERT_EQ(Kv_ConvertRecordFileToWavFile(Path("c.dat").c_str(), Path("c.wav").c_str()), 1);
  ExpectPeersRead(Path("c.wav"), even);

  ASSERT_EQ(Kv_Gsm2WaveFile(Path("r.dat").c_str(), Path("p1.wav").c_str()), 1);
  ExpectPeersRead(Path("p1.wav"), decoded);
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("r.dat").c_str(), Path("p2.wav").c_str(), 0), 1);
  ExpectPeersRead(Path("p2.wav"), decoded);
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("g.wav").c_str(), Path("p3.wav").c_str(), 0), 1);
  ExpectPeersRead(Path("p3.wav"), even);

  // The file AGC's GSM WAV output, as the library itself reads it back.
  ASSERT_EQ(Kv_AgcRecordFile(Path("g.wav").c_str(), 2), 1);
  const std::vector<int16_t> treated = ReaderDecode(Path("g.wav"));
  ASSERT_EQ(treated.size(), even.size());
  ExpectPeersRead(Path("g.wav"), treated);
}

TEST_F(PeersTest, EmptyAndTruncatedFiles) {
  WriteFile(Path("none.dat"), "");
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("none.dat").c_str(), Path("e.wav").c_str()), 1);
  ExpectPeersRead(Path("e.wav"), {});
  WriteFile(Path("r.dat"), SpeechRecordFile(40));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  const std::string gsm = ReadFile(Path("g.wav"));
  WriteFile(Path("h.wav"), gsm.substr(0, 60));
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("h.wav").c_str(), Path("p.wav").c_str(), 0), 1);
  for (const char* peer : {"sox", "sndfile"})
    EXPECT_TRUE(PeerDecode(peer, Path("p.wav")).empty()) << peer;
}

TEST_F(PeersTest, AnOddNumberOfBlocksWithoutAPadByte) {
  // 151 blocks: an odd data size, written without a pad byte. sox and ffmpeg
  // decode exactly the frames written; libsndfile rounds the odd size up and
  // decodes one block more (it would with a pad byte too).
  const std::string bytes = SpeechRecordFile(302);
  WriteFile(Path("r.dat"), bytes);
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("r.dat").c_str(), Path("g.wav").c_str()), 1);
  ASSERT_EQ(ReadFile(Path("g.wav")).size(), 60u + 151 * 65);
  const std::vector<int16_t> decoded = DecodeRecordBytes(bytes);
  for (const char* peer : {"sox", "ffmpeg"})
    EXPECT_EQ(PeerDecode(peer, Path("g.wav")), decoded) << peer;
  const std::vector<int16_t> sndfile = PeerDecode("sndfile", Path("g.wav"));
  ASSERT_EQ(sndfile.size(), decoded.size() + 320);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), sndfile.begin()));
  WriteFile(Path("pad.wav"), ReadFile(Path("g.wav")) + std::string(1, '\0'));
  EXPECT_EQ(PeerDecode("sndfile", Path("pad.wav")).size(), decoded.size() + 320);
}

TEST_F(PeersTest, SpeechFromEspeakSurvivesTheRoundTrip) {
  // Real speech: record file -> GSM WAV -> PCM WAV, each step read by sox.
  const std::vector<int16_t> speech = SpeechSamples();
  ASSERT_GT(speech.size(), 8000u * 3);
  std::string record;
  {
    codec::GSMPARA encoder;
    uint8_t frame[34];
    for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
      codec::EncodeRecordFrame(encoder, &speech[i], false, frame);
      record.append(reinterpret_cast<char*>(frame), 34);
    }
  }
  WriteFile(Path("s.dat"), record);
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("s.dat").c_str(), Path("s.wav").c_str()), 1);
  ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(Path("s.wav").c_str(), Path("s_pcm.wav").c_str(), 0),
            1);
  const std::vector<int16_t> via_sox = PeerDecode("sox", Path("s.wav"));
  EXPECT_EQ(PeerDecode("sox", Path("s_pcm.wav")), via_sox);
  EXPECT_EQ(via_sox.size(), record.size() / 68 * 320);
}

}  // namespace
}  // namespace quelltap::testing
