// Kv_OpenWaveFile, Kv_SetWaveFilePosition, Kv_ReadWaveFileData and
// Kv_DecodeWaveFileData: the per-format figures, positions, units, decoding and
// bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/convert_support.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

struct Block {
  std::vector<uint8_t> storage;
  explicit Block(size_t bytes) : storage(8 + bytes) {}
  WaveDataBlock* get() { return reinterpret_cast<WaveDataBlock*>(storage.data()); }
};

class ReaderTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::vector<WaveFileInfo> opened;
  int files_ = 0;
  ~ReaderTest() override {
    for (const WaveFileInfo& i : opened) os::CloseFile(i.file);
  }
  // Each call its own file: the reader opens without sharing, and the files
  // stay open until the test ends.
  int32_t Open(const std::string& name, const std::string& bytes, WaveFileInfo* info) {
    const std::string path = dir.File(name + "." + std::to_string(++files_));
    WriteFile(path, bytes);
    const int32_t r = Kv_OpenWaveFile(path.c_str(), info);
    if (r == 1) opened.push_back(*info);
    return r;
  }
  int64_t Position(const WaveFileInfo& info) {
    return os::SeekFile(info.file, 0, os::Seek::kCurrent);
  }
};

TEST_F(ReaderTest, OpenFillsThePerFormatFigures) {
  struct Case {
    const char* what;
    std::string bytes;
    WaveFileInfo want;  // file handle not compared
    int64_t position;
  } cases[] = {
      {"record 1700", SpeechRecordFile(50), {0, 1700, 0, 34, 1, 1700, 0, 0}, 0},
      {"record 1699", SpeechRecordFile(49, 33), {0, 1699, 0, 34, 0, 1700, 0, 0}, 0},
      {"pcm 16044", Riff(1, 16044), {1, 16044, 44, 1, 1, 12800, 0, 0}, 44},
      {"pcm 16043", Riff(1, 16043), {1, 16043, 44, 1, 0, 12800, 0, 0}, 44},
      {"alaw 8060", Riff(6, 8060), {6, 8060, 60, 1, 1, 6400, 0, 0}, 60},
      {"ima 4060", Riff(17, 4060), {17, 4060, 60, 1, 1, 3200, 0, 0}, 60},
      {"gsm 25 blocks", Riff(49, 60 + 65 * 25), {49, 60 + 65 * 25, 60, 65, 1, 1625, 0, 0}, 60},
      {"gsm 24 blocks", Riff(49, 60 + 65 * 24), {49, 60 + 65 * 24, 60, 65, 0, 1625, 0, 0}, 60},
      {"unknown code", Riff(85, 300), {85, 300, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveFileInfo info{};
    info.reserved = 0x5A5A5A5A;
    ASSERT_EQ(Open("f", c.bytes, &info), 1);
    EXPECT_EQ(info.format, c.want.format);
    EXPECT_EQ(info.file_size, c.want.file_size);
    EXPECT_EQ(info.data_offset, c.want.data_offset);
    EXPECT_EQ(info.unit_size, c.want.unit_size);
    EXPECT_EQ(info.seconds, c.want.seconds);
    EXPECT_EQ(info.rate_figure, c.want.rate_figure);
    EXPECT_EQ(info.reserved, 0x5A5A5A5Au);
    EXPECT_EQ(Position(info), c.position);
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(ReaderTest, BadFilesCannotBeOpened) {
  std::filesystem::create_directory(dir.File("a_dir"));
  WaveFileInfo info{};
  EXPECT_EQ(Kv_OpenWaveFile(dir.File("missing").c_str(), &info), 0);
  EXPECT_EQ(log.text(), "\nKv_OpenWaveFile Cant CreateFile");
  log.Clear();
  EXPECT_EQ(Open("empty", "", &info), 0);
  EXPECT_EQ(Open("short", SpeechRecordFile(1) + std::string(25, 'x'), &info), 0);  // 59 bytes
  EXPECT_EQ(Open("short_riff", Riff(1, 59), &info), 0);
  EXPECT_EQ(log.text(), "");
  const int32_t dir_result = Kv_OpenWaveFile(dir.File("a_dir").c_str(), &info);
  EXPECT_EQ(dir_result, 0);
  EXPECT_EQ(Kv_OpenWaveFile(nullptr, &info), 0);
  EXPECT_EQ(Kv_OpenWaveFile(dir.File("missing").c_str(), nullptr), 0);
  WriteFile(dir.File("ok"), SpeechRecordFile(3));
  EXPECT_EQ(Kv_OpenWaveFile(dir.File("ok").c_str(), nullptr), 0);
}

TEST_F(ReaderTest, PositionsFollowTheUnits) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t position;
    int32_t result;
    int64_t at;  // file position afterwards
  } cases[] = {
      {"record 100", SpeechRecordFile(100), 100, 1, 68},
      {"record 0", SpeechRecordFile(100), 0, 1, 0},
      {"record 3399", SpeechRecordFile(100), 3399, 1, 3366},
      {"record at size", SpeechRecordFile(100), 3400, 0, 0},
      {"record huge", SpeechRecordFile(100), 0xFFFFFFFFu, 0, 0},
      {"gsm 100", Riff(49, 60 + 65 * 10), 100, 1, 125},
      {"gsm 64", Riff(49, 60 + 65 * 10), 64, 1, 60},
      {"pcm 100", Riff(1, 1000), 100, 1, 144},
      {"alaw 100", Riff(6, 1000), 100, 1, 160},
      {"ima 7", Riff(17, 1000), 7, 1, 67},
      {"pcm at size", Riff(1, 1000), 1000, 0, 44},
      {"unknown", Riff(85, 1000), 10, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveFileInfo info{};
    ASSERT_EQ(Open("f", c.bytes, &info), 1);
    EXPECT_EQ(Kv_SetWaveFilePosition(&info, c.position), c.result);
    EXPECT_EQ(Position(info), c.at);
  }
  EXPECT_EQ(Kv_SetWaveFilePosition(nullptr, 0), 0);
}

TEST_F(ReaderTest, ReadsWholeUnitsAndReportsTheEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t units;
    uint32_t bytes_read;
    int32_t result;
  } cases[] = {
      {"record 3 units", SpeechRecordFile(10), 3, 204, 1},
      {"record past end", SpeechRecordFile(10), 6, 340, 0},
      {"pcm 2 units", Riff(1, 44 + 700), 2, 640, 1},
      {"pcm past end", Riff(1, 44 + 700), 3, 700, 0},
      {"alaw", Riff(6, 60 + 320), 2, 320, 1},
      {"ima", Riff(17, 60 + 100), 2, 100, 0},
      {"gsm", Riff(49, 60 + 65 * 3 + 10), 4, 205, 0},
      {"zero units", SpeechRecordFile(10), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveFileInfo info{};
    ASSERT_EQ(Open("f", c.bytes, &info), 1);
    Block block(1100);
    uint32_t got = 12345;
    EXPECT_EQ(Kv_ReadWaveFileData(&info, block.get(), &got, c.units), c.result);
    EXPECT_EQ(got, c.bytes_read);
    EXPECT_EQ(block.get()->byte_count, c.bytes_read);
    EXPECT_EQ(block.get()->format, info.format);
  }
  // An unknown format reads nothing and says so, so that a loop reading
  // until 0 ends.
  WaveFileInfo info{};
  ASSERT_EQ(Open("u", Riff(85, 400), &info), 1);
  Block block(100);
  block.get()->byte_count = 77;
  uint32_t got = 99;
  EXPECT_EQ(Kv_ReadWaveFileData(&info, block.get(), &got, 5), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(block.get()->byte_count, 0u);
  EXPECT_EQ(Kv_DecodeWaveFileData(block.get(), nullptr), 0u);
  // Null pointers give the failure result.
  EXPECT_EQ(Kv_ReadWaveFileData(nullptr, block.get(), &got, 1), 0);
  EXPECT_EQ(Kv_ReadWaveFileData(&info, nullptr, &got, 1), 0);
  EXPECT_EQ(Kv_ReadWaveFileData(&info, block.get(), nullptr, 1), 0);
  // A count of units no buffer can hold reads nothing.
  WaveFileInfo rec{};
  ASSERT_EQ(Open("r", SpeechRecordFile(4), &rec), 1);
  EXPECT_EQ(Kv_ReadWaveFileData(&rec, block.get(), &got, 0x40000000u), 0);
  EXPECT_EQ(Position(rec), 0);
}

TEST_F(ReaderTest, DecodesEachFormat) {
  const std::string record = SpeechRecordFile(3);
  WaveFileInfo info{};
  ASSERT_EQ(Open("r", record + std::string(40, 'x'), &info), 1);
  Block block(300);
  uint32_t got = 0;
  ASSERT_EQ(Kv_ReadWaveFileData(&info, block.get(), &got, 3), 0);  // 3 units want 204 bytes
  ASSERT_EQ(got, 142u);                                            // 4 frames + 6 bytes
  std::vector<int16_t> samples(2000);
  codec::ResetBlockDecoder();
  EXPECT_EQ(Kv_DecodeWaveFileData(block.get(), samples.data()), 640u);
  std::vector<int16_t> expected = DecodeRecordBytes(record + std::string(34, 'x'));
  samples.resize(640);
  EXPECT_EQ(samples, expected);

  Block alaw(8);
  alaw.get()->format = 6;
  alaw.get()->byte_count = 4;
  const uint8_t codes[4] = {0xD5, 0x55, 0xAA, 0x00};
  std::memcpy(alaw.get()->data, codes, 4);
  int16_t out[4];
  ASSERT_EQ(Kv_DecodeWaveFileData(alaw.get(), out), 4u);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], -8);
  EXPECT_EQ(out[2], 32256);
  EXPECT_EQ(out[3], -5504);

  Block pcm(8);
  pcm.get()->format = 1;
  pcm.get()->byte_count = 5;  // the odd byte is no sample
  const uint8_t le[5] = {0x34, 0x12, 0x00, 0x80, 0x77};
  std::memcpy(pcm.get()->data, le, 5);
  int16_t pcm_out[3] = {0, 0, 99};
  ASSERT_EQ(Kv_DecodeWaveFileData(pcm.get(), pcm_out), 2u);
  EXPECT_EQ(pcm_out[0], 0x1234);
  EXPECT_EQ(pcm_out[1], -32768);
  EXPECT_EQ(pcm_out[2], 99);

  Block ima(8);
  ima.get()->format = 17;
  ima.get()->byte_count = 8;
  EXPECT_EQ(Kv_DecodeWaveFileData(ima.get(), out), 0u);
  EXPECT_EQ(Kv_DecodeWaveFileData(nullptr, out), 0u);
  EXPECT_EQ(Kv_DecodeWaveFileData(alaw.get(), nullptr), 0u);
}

TEST_F(ReaderTest, BlockDecoderStateCarriesFromFileToFile) {
  const std::string a = SpeechRecordFile(20);
  const std::string b = SpeechRecordFile(10);
  ASSERT_EQ(Kv_RecordFileToWaveFile(nullptr, nullptr), 0);
  WriteFile(dir.File("b.dat"), b);
  ASSERT_EQ(Kv_RecordFileToWaveFile(dir.File("b.dat").c_str(), dir.File("b.wav").c_str()), 1);
  const std::vector<int16_t> continuous = DecodeRecordBytes(a + b);

  codec::ResetBlockDecoder();
  std::vector<int16_t> got;
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"a.dat", a}, {"b.wav", ""}}) {
    WaveFileInfo info{};
    if (bytes.empty()) {
      ASSERT_EQ(Kv_OpenWaveFile(dir.File(name).c_str(), &info), 1);
      opened.push_back(info);
    } else {
      ASSERT_EQ(Open(name, bytes, &info), 1);
    }
    Block block(68 * 10);
    uint32_t n = 0;
    Kv_ReadWaveFileData(&info, block.get(), &n, 10);
    std::vector<int16_t> samples(3200);
    samples.resize(Kv_DecodeWaveFileData(block.get(), samples.data()));
    got.insert(got.end(), samples.begin(), samples.end());
  }
  EXPECT_EQ(got, continuous);
}

}  // namespace
}  // namespace quelltap::testing
