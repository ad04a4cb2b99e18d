// The conversion exports and the file AGC as an outside tester meets them:
// a GSM WAV file whose data size was never completed or is too small, tags
// before the data, treatments in several threads, a replaced output's
// rights, a silent recording onto an older WAV file, a caller's block with a
// wild byte count, IMA ADPCM files and the refusal texts. Each case looks at
// what is left on disk. Host only: runs ffmpeg and sox through the shell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/convert_support.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

uint32_t Le32(const std::string& bytes, size_t at) {
  return codec::LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  codec::StoreLe32(reinterpret_cast<uint8_t*>(&bytes[at]), value);
}

struct Chunk {
  std::string id;
  std::string bytes;  // header, body and pad byte
};

// The chunks of a RIFF file in order, as a reader walks them.
std::vector<Chunk> Chunks(const std::string& riff) {
  std::vector<Chunk> chunks;
  for (size_t at = 12; at + 8 <= riff.size();) {
    const uint32_t length = Le32(riff, at + 4);
    const size_t end = std::min(riff.size(), at + 8 + length + (length & 1));
    chunks.push_back({riff.substr(at, 4), riff.substr(at, end - at)});
    at = end;
  }
  return chunks;
}

// The chunks other than those the treatment writes itself.
std::vector<Chunk> Others(const std::string& riff) {
  std::vector<Chunk> kept;
  for (Chunk& c : Chunks(riff)) {
    if (c.id != "fmt " && c.id != "fact" && c.id != "data") kept.push_back(std::move(c));
  }
  return kept;
}

bool SameChunks(const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Samples as ffmpeg decodes them; {-1} when it cannot.
std::vector<int16_t> FfmpegSamples(const std::string& wav) {
  const std::string raw = wav + ".ff.raw";
  if (Shell("ffmpeg -v error -y -i '" + wav + "' -f s16le '" + raw + "'") != 0) return {-1};
  const std::string bytes = ReadFile(raw);
  fs::remove(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<int16_t> PcmSamples(const std::string& pcm_wav) {
  const std::string bytes = ReadFile(pcm_wav);
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// Names in a folder other than those expected: stray temporary files.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class OutsideTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;

  std::string Path(const std::string& name) const { return dir.File(name); }

  // A GSM WAV file of `frames` record frames of speech, made by the library.
  std::string GsmWav(const std::string& name, uint32_t frames) {
    WriteFile(Path(name + ".rec"), SpeechRecordFile(frames));
    EXPECT_EQ(Kv_RecordFileToWaveFile(Path(name + ".rec").c_str(), Path(name).c_str()), 1);
    fs::remove(Path(name + ".rec"));
    return ReadFile(Path(name));
  }
};

// A data size never completed (0, 0xFFFFFFFF) with the audio after it runs
// to the end of the file, for the reader, the converter and the AGC, as for
// ffmpeg; a data size too small leaves audio that is no chunk after the data:
// the reader and the converter stop at the data's end and say so once, the
// AGC refuses and leaves the file as it was.
TEST_F(OutsideTest, DataSizeNeverCompletedOrTooSmall) {
  const std::string good = GsmWav("good.wav", 150);  // 3 s, 75 blocks
  ASSERT_EQ(good.size(), 4935u);
  const std::vector<int16_t> all = FfmpegSamples(Path("good.wav"));
  ASSERT_EQ(all.size(), 75u * 320) << "ffmpeg cannot decode GSM 6.10";
  struct Case {
    const char* what;
    uint32_t data_size;
    uint32_t blocks_read;  // by the reader and the converter
    bool treated;          // by the AGC
  } cases[] = {
      {"data size 0", 0, 75, true},
      {"data size 0xFFFFFFFF", 0xFFFFFFFFu, 75, true},
      {"data size of 10 blocks", 650, 10, false},
      {"data size of half a block", 30, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    PutLe32(bytes, 56, c.data_size);
    const std::string wav = Path("a.wav");
    WriteFile(wav, bytes);
    if (c.data_size == 0) {
      EXPECT_EQ(FfmpegSamples(wav), all);  // how a peer reads it
    }

    log.Clear();
    EXPECT_EQ(ReaderDecode(wav).size(), c.blocks_read * 320u);
    WaveFileInfo info{};
    ASSERT_EQ(Kv_OpenWaveFile(wav.c_str(), &info), 1);
    os::CloseFile(info.file);
    EXPECT_EQ(info.seconds, c.blocks_read * 40 / 1000);
    const std::string stray = "bytes after its data chunk are no chunk";
    EXPECT_EQ(Count(log.text(), stray), c.treated ? 0u : 2u) << log.text();  // once per open

    codec::ResetBlockDecoder();
    log.Clear();
    ASSERT_EQ(Kv_ConvertRecordFileToPcmWaveFile(wav.c_str(), Path("p.wav").c_str(), 0), 1);
    const std::vector<int16_t> pcm = PcmSamples(Path("p.wav"));
    EXPECT_EQ(pcm, std::vector<int16_t>(all.begin(), all.begin() + c.blocks_read * 320));
    EXPECT_EQ(Count(log.text(), stray), c.treated ? 0u : 1u) << log.text();
    fs::remove(Path("p.wav"));

    log.Clear();
    const int32_t result = Kv_AgcRecordFile(wav.c_str(), 1);
    const std::string after = ReadFile(wav);
    if (c.treated) {
      EXPECT_EQ(result, 1);
      ASSERT_EQ(after.size(), good.size());  // the audio kept, not 60 bytes
      EXPECT_EQ(Le32(after, 56), 75u * 65);  // and the header completed
      EXPECT_EQ(Le32(after, 48), 75u * 320);
      EXPECT_EQ(FfmpegSamples(wav).size(), 75u * 320);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(after, bytes);  // untouched
      EXPECT_NE(log.text().find("Kv_AgcRecordFile: " + wav + ": "), std::string::npos)
          << log.text();
      EXPECT_NE(log.text().find(stray), std::string::npos);
    }
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.wav", "good.wav"}));
  }
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

// An empty data chunk followed by whole chunks is empty: what follows is a
// tag, not audio, and the AGC keeps it.
TEST_F(OutsideTest, EmptyDataFollowedByATagStaysEmpty) {
  std::string bytes = GsmWav("e.wav", 0);
  ASSERT_EQ(bytes.size(), 60u);
  const std::string tag = std::string("LIST\x0c\0\0\0INFOINAM\0\0\0\0", 20);
  bytes += tag;
  PutLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  WriteFile(Path("e.wav"), bytes);
  EXPECT_EQ(ReaderDecode(Path("e.wav")).size(), 0u);
  ASSERT_EQ(Kv_AgcRecordFile(Path("e.wav").c_str(), 1), 1);
  const std::string after = ReadFile(Path("e.wav"));
  EXPECT_EQ(after.size(), 80u);
  EXPECT_EQ(after.substr(60), tag);
  EXPECT_EQ(Le32(after, 56), 0u);
}

// The chunks before the data (ffmpeg's LIST with the title) survive the AGC
// byte for byte and in order, as do those after it; the library's own file
// keeps its fixed layout.
TEST_F(OutsideTest, AgcKeepsEveryOtherChunkInItsPlace) {
  const std::string tone = Path("tone.wav");
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 2 sine 440 gain -6"), 0);
  const std::string fft = Path("fft.wav");
  ASSERT_EQ(Shell("ffmpeg -v error -i '" + tone + "' -c:a libgsm_ms -metadata title='Board meeting 2027' '" +
                fft + "'"),
            0)
      << "ffmpeg cannot write GSM 6.10";
  const std::string before = ReadFile(fft);
  ASSERT_NE(before.find("Board meeting 2027"), std::string::npos);
  const std::vector<int16_t> samples = FfmpegSamples(fft);
  ASSERT_EQ(Kv_AgcRecordFile(fft.c_str(), 2), 1);
  const std::string after = ReadFile(fft);
  EXPECT_TRUE(SameChunks(Others(after), Others(before)));
  EXPECT_NE(after.find("Board meeting 2027"), std::string::npos);
  EXPECT_EQ(Shell("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" + fft +
                "' | grep -qx 'Board meeting 2027'"),
            0);
  EXPECT_EQ(FfmpegSamples(fft).size(), samples.size());
  EXPECT_EQ(Le32(after, 4), after.size() - 8);

  // Chunks on both sides, one of odd length: each stays on its side, in order.
  std::string own = GsmWav("own.wav", 100);
  const std::string odd = std::string("abcd\x05\0\0\0hello\0", 14);
  const std::string cue = std::string("cue \x04\0\0\0\1\2\3\4", 12);
  const std::string list = std::string("LIST\x0c\0\0\0INFOICMT\0\0\0\0", 20);
  std::string mixed = own.substr(0, 52) + odd + cue + own.substr(52) + list;
  PutLe32(mixed, 4, static_cast<uint32_t>(mixed.size() - 8));
  WriteFile(Path("mixed.wav"), mixed);
  const std::vector<int16_t> mixed_samples = FfmpegSamples(Path("mixed.wav"));
  EXPECT_EQ(mixed_samples.size(), 50u * 320);
  ASSERT_EQ(Kv_AgcRecordFile(Path("mixed.wav").c_str(), 1), 1);
  const std::string treated = ReadFile(Path("mixed.wav"));
  std::vector<std::string> ids;
  for (const Chunk& c : Chunks(treated)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "fact", "abcd", "cue ", "data", "LIST"}));
  EXPECT_TRUE(SameChunks(Others(treated), Others(mixed)));
  EXPECT_EQ(treated.size(), mixed.size());
  EXPECT_EQ(FfmpegSamples(Path("mixed.wav")).size(), 50u * 320);
  EXPECT_EQ(Shell("soxi -s '" + Path("mixed.wav") + "' | grep -qx 16000"), 0);

  // The library's own file: no other chunks, the data at byte 60 as before.
  ASSERT_EQ(Kv_AgcRecordFile(Path("own.wav").c_str(), 1), 1);
  const std::string own_after = ReadFile(Path("own.wav"));
  EXPECT_EQ(own_after.size(), own.size());
  EXPECT_EQ(own_after.substr(0, 60), own.substr(0, 60));
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"tone.wav", "fft.wav", "own.wav", "mixed.wav"}));
}

// Whole-file calls through the shared gain stage in two threads give the
// bytes of the same calls one after the other, in one order or the other.
TEST_F(OutsideTest, ConcurrentTreatmentsEqualOneAfterTheOther) {
  config::g_settings.agc_mode.store(1);
  const std::string source = GsmWav("src.wav", 1200);
  struct Call {
    const char* what;
    int32_t (*run)(const std::string& in, const std::string& out);
    bool in_place;
  } calls[] = {
      {"Kv_AgcRecordFile",
       [](const std::string& in, const std::string&) { return Kv_AgcRecordFile(in.c_str(), 3); },
       true},
      {"Kv_ConvertRecordFileToPcmWaveFile",
       [](const std::string& in, const std::string& out) {
         return Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), out.c_str(), 0);
       },
       false},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    const auto result_of = [&](const std::string& name) {
      return ReadFile(Path(call.in_place ? name + ".wav" : name + ".pcm.wav"));
    };
    const auto run = [&](const std::string& name) {
      return call.run(Path(name + ".wav"), Path(name + ".pcm.wav"));
    };
    const auto fresh = [&] {
      for (const char* name : {"a", "b"}) {
        WriteFile(Path(std::string(name) + ".wav"), source);
        fs::remove(Path(std::string(name) + ".pcm.wav"));
      }
      codec::SetSharedGainState(codec::GainStageState{});
    };
    fresh();
    ASSERT_EQ(run("a"), 1);
    ASSERT_EQ(run("b"), 1);
    const std::string first = result_of("a");
    const std::string second = result_of("b");
    ASSERT_NE(first, second);  // the state carried from one call to the next
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      fresh();
      int32_t ra = 0;
      int32_t rb = 0;
      QSim_ExternalBegin();
      std::thread ta([&] { ra = run("a"); });
      std::thread tb([&] { rb = run("b"); });
      ta.join();
      tb.join();
      QSim_ExternalEnd();
      EXPECT_EQ(ra, 1);
      EXPECT_EQ(rb, 1);
      const std::string a = result_of("a");
      const std::string b = result_of("b");
      EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
    }
  }
  EXPECT_EQ(QSim_OpenFileCount(), 0u);
}

// A converter replacing an existing output keeps its permission bits and,
// run by root, its owner; so does the AGC with the file it treats.
TEST_F(OutsideTest, ReplacedOutputKeepsModeAndOwner) {
  WriteFile(Path("in.rec"), SpeechRecordFile(200));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("in.rec").c_str(), Path("in.wav").c_str()), 1);
  const bool root = ::geteuid() == 0;
  const uid_t other = root ? 65534 : ::geteuid();
  const gid_t other_group = root ? 65534 : ::getegid();
  struct Case {
    const char* what;
    std::string input;
    int32_t (*run)(const char* in, const char* out);
  } cases[] = {
      {"Kv_RecordFileToWaveFile", "in.rec", Kv_RecordFileToWaveFile},
      {"Kv_ConvertRecordFileToPcmWaveFile, record file", "in.rec",
       [](const char* in, const char* out) { return Kv_ConvertRecordFileToPcmWaveFile(in, out, 0); }},
      {"Kv_ConvertRecordFileToPcmWaveFile, GSM WAV file", "in.wav",
       [](const char* in, const char* out) { return Kv_ConvertRecordFileToPcmWaveFile(in, out, 0); }},
      {"Kv_Gsm2WaveFile", "in.rec", Kv_Gsm2WaveFile},
      {"Kv_ConvertRecordFileToWavFile", "copy.rec", Kv_ConvertRecordFileToWavFile},
  };
  for (const Case& c : cases) {
    for (const mode_t mode : {0600, 0640, 0604}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      WriteFile(Path("copy.rec"), SpeechRecordFile(200));
      const std::string out = Path("out.wav");
      WriteFile(out, "older output");
      ASSERT_EQ(::chmod(out.c_str(), mode), 0);
      ASSERT_EQ(::chown(out.c_str(), other, other_group), 0);
      ASSERT_EQ(c.run(Path(c.input).c_str(), out.c_str()), 1);
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_uid, other);
      EXPECT_EQ(st.st_gid, other_group);
      EXPECT_NE(ReadFile(out), "older output");
      fs::remove(out);
    }
  }
  // The AGC, treating another user's recording as root.
  WriteFile(Path("t.rec"), SpeechRecordFile(200));
  ASSERT_EQ(::chmod(Path("t.rec").c_str(), 0600), 0);
  ASSERT_EQ(::chown(Path("t.rec").c_str(), other, other_group), 0);
  ASSERT_EQ(Kv_AgcRecordFile(Path("t.rec").c_str(), 1), 1);
  struct stat st {};
  ASSERT_EQ(::stat(Path("t.rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, other);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"in.rec", "in.wav", "t.rec"}));
}

// A silent recording onto a name that holds an older WAV file: deleted, no
// WAV made, result 1, and one line that says the WAV file is an older one.
TEST_F(OutsideTest, SilentRecordingSaysTheWavFileIsOlder) {
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older ? "an older WAV file" : "no WAV file");
    const std::string rec = Path("quiet.rec");
    const std::string wav = Path("quiet.wav");
    WriteFile(rec, IdleRecordFile(600));
    if (older) WriteFile(wav, "an unrelated older WAV file");
    log.Clear();
    ASSERT_EQ(Kv_ConvertRecordFileToWavFile(rec.c_str(), wav.c_str()), 1);
    EXPECT_FALSE(fs::exists(rec));
    const std::string said = "\nKv_ConvertRecordFileToWavFile: " + rec +
                             " was silent and is deleted; no WAV file made";
    if (older) {
      EXPECT_EQ(ReadFile(wav), "an unrelated older WAV file");
      EXPECT_EQ(log.text(), said + ": " + wav + " is an older file, left as it was");
    } else {
      EXPECT_FALSE(fs::exists(wav));
      EXPECT_EQ(log.text(), said);
    }
    fs::remove(wav);
  }
}

// A block read by Kv_ReadWaveFileData whose byte count the caller then
// spoils decodes no more than the room the read was given: the buffers are
// exactly that large, so the address sanitizer sees any overrun.
TEST_F(OutsideTest, DecodingStaysWithinTheBlocksRoom) {
  GsmWav("g.wav", 40);
  WriteFile(Path("r.rec"), SpeechRecordFile(40));
  WriteFile(Path("alaw.wav"), Riff(6, 60 + 1600, '\x55'));
  WriteFile(Path("pcm.wav"), Riff(1, 44 + 3200, '\x11'));
  struct Case {
    const char* name;
    uint32_t unit_bytes;
    uint32_t samples;  // per unit
  } cases[] = {{"r.rec", 68, 320}, {"g.wav", 65, 320}, {"alaw.wav", 160, 160}, {"pcm.wav", 320, 160}};
  for (const Case& c : cases) {
    for (const uint32_t units : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + " units " + std::to_string(units));
      WaveFileInfo info{};
      ASSERT_EQ(Kv_OpenWaveFile(Path(c.name).c_str(), &info), 1);
      std::vector<uint8_t> room(8 + c.unit_bytes * units);
      auto* block = reinterpret_cast<WaveDataBlock*>(room.data());
      uint32_t got = 0;
      ASSERT_EQ(Kv_ReadWaveFileData(&info, block, &got, units), 1);
      os::CloseFile(info.file);
      std::vector<int16_t> samples(c.samples * units);
      for (const uint32_t count : {0xFFFFFFFFu, c.unit_bytes * units + 1, 0x80000000u}) {
        block->byte_count = count;
        EXPECT_EQ(Kv_DecodeWaveFileData(block, samples.data()), c.samples * units);
      }
      block->byte_count = c.unit_bytes;  // less than was read: as the caller says
      EXPECT_EQ(Kv_DecodeWaveFileData(block, samples.data()), c.samples);
    }
  }
}

// IMA ADPCM WAV files (sox's) open and read, but decode to no samples; the
// converter and the AGC leave them alone.
TEST_F(OutsideTest, ImaAdpcmOpensAndReadsButDecodesToNothing) {
  const std::string tone = Path("tone.wav");
  const std::string ima = Path("ima.wav");
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + tone + "' synth 1 sine 440 gain -6"), 0);
  ASSERT_EQ(Shell("sox '" + tone + "' -e ima-adpcm '" + ima + "'"), 0) << "sox cannot write IMA ADPCM";
  const std::string bytes = ReadFile(ima);
  WaveFileInfo info{};
  ASSERT_EQ(Kv_OpenWaveFile(ima.c_str(), &info), 1);
  EXPECT_EQ(info.format, 17u);
  std::vector<uint8_t> room(8 + 80 * 4);
  auto* block = reinterpret_cast<WaveDataBlock*>(room.data());
  uint32_t got = 0;
  EXPECT_EQ(Kv_ReadWaveFileData(&info, block, &got, 4), 1);
  EXPECT_EQ(got, 320u);
  os::CloseFile(info.file);
  int16_t samples[1280];
  EXPECT_EQ(Kv_DecodeWaveFileData(block, samples), 0u);
  EXPECT_EQ(Kv_ConvertRecordFileToPcmWaveFile(ima.c_str(), Path("p.wav").c_str(), 0), 1);
  EXPECT_FALSE(fs::exists(Path("p.wav")));
  EXPECT_EQ(Kv_AgcRecordFile(ima.c_str(), 1), 1);
  EXPECT_EQ(ReadFile(ima), bytes);
}

// The refusal names the container with the right article.
TEST_F(OutsideTest, RefusalTextsUseTheRightArticle) {
  struct Case {
    std::string head;
    const char* said;
  } cases[] = {
      {std::string("FORM\0\0\0\x20" "AIFF", 12), "it starts like an AIFF (IFF FORM) file"},
      {"ID3\x04", "it starts like an MP3 (ID3 tag) file"},
      {"\xFF\xFB\x90\x64", "it starts like an MPEG audio file"},
      {"OggS", "it starts like an Ogg file"},
      {".snd", "it starts like an AU (.snd) file"},
      {"RF64", "it starts like an RF64 WAV file"},
      {"fLaC", "it starts like a FLAC file"},
      {std::string("RIFF\0\0\0\0AVI ", 12), "it starts like a WAV (RIFF) file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::string bytes = c.head + std::string(4000, '\x33');
    WriteFile(Path("f.bin"), bytes);
    log.Clear();
    EXPECT_EQ(Kv_RecordFileToWaveFile(Path("f.bin").c_str(), Path("f.wav").c_str()), 0);
    EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("like a A"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("f.bin")), bytes);
    EXPECT_FALSE(fs::exists(Path("f.wav")));
  }
}

}  // namespace
}  // namespace quelltap::testing
