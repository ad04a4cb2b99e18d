// Line WAV files: what sox writes is read back, anything else is refused.
#include "sim/wav_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quelltap::simworld {
namespace {

using quelltap::testing::ScopedTempDir;

std::vector<int16_t> Ramp() {
  std::vector<int16_t> s(4000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 37 % 2000) * 16 - 16000);
  return s;
}

int Sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()); }

TEST(LineWav, WritesWhatSoxReadsAndReadsWhatSoxWrites) {
  ScopedTempDir dir;
  const std::vector<int16_t> samples = Ramp();
  WriteLineWav(dir.File("a.wav"), samples);
  // sox copies it through its own reader and writer (with an extra chunk).
  ASSERT_EQ(Sox(dir.File("a.wav") + " --comment hello -r 8000 -c 1 -b 16 " + dir.File("b.wav")), 0);
  EXPECT_EQ(ReadLineWav(dir.File("b.wav")), samples);
}

TEST(LineWav, ExpandsAlawLikeSox) {
  ScopedTempDir dir;
  WriteLineWav(dir.File("a.wav"), Ramp());
  ASSERT_EQ(Sox(dir.File("a.wav") + " -e a-law " + dir.File("alaw.wav")), 0);
  ASSERT_EQ(Sox(dir.File("alaw.wav") + " -e signed-integer -b 16 " + dir.File("back.wav")), 0);
  EXPECT_EQ(ReadLineWav(dir.File("alaw.wav")), ReadLineWav(dir.File("back.wav")));
}

TEST(LineWav, RefusesOtherFormatsSayingWhatItFound) {
  ScopedTempDir dir;
  WriteLineWav(dir.File("a.wav"), Ramp());
  struct Case {
    const char* sox_args;
    const char* found;
  } cases[] = {
      {"-r 16000", "16000 Hz, 1 channel(s), format 1 with 16 bits"},
      {"-c 2", "8000 Hz, 2 channel(s), format 1 with 16 bits"},
      {"-b 8 -e unsigned-integer", "8000 Hz, 1 channel(s), format 1 with 8 bits"},
      {"-e mu-law", "8000 Hz, 1 channel(s), format 7 with 8 bits"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.File("x.wav");
    ASSERT_EQ(Sox(dir.File("a.wav") + " " + c.sox_args + " " + out), 0) << c.sox_args;
    try {
      ReadLineWav(out);
      ADD_FAILURE() << c.sox_args << " accepted";
    } catch (const WavError& e) {
      EXPECT_NE(std::string(e.what()).find(c.found), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
    }
  }
  quelltap::testing::WriteFile(dir.File("text.wav"), "hello, not a wave file");
  EXPECT_THROW(ReadLineWav(dir.File("text.wav")), WavError);
  EXPECT_THROW(ReadLineWav(dir.File("absent.wav")), WavError);
}

TEST(LineWav, NamesFilesThatCannotBeRead) {
  ScopedTempDir dir;
  try {
    ReadLineWav(dir.path());
    ADD_FAILURE() << "a directory accepted";
  } catch (const WavError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read \"" + dir.path() + "\": Is a directory");
  }
  try {
    ReadLineWav(dir.File("absent.wav"));
    ADD_FAILURE() << "a missing file accepted";
  } catch (const WavError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read \"" + dir.File("absent.wav") + "\": No such file or directory");
  }
  // An endless source ends at the limit.
  std::string bytes, error;
  EXPECT_FALSE(ReadWholeFile("/dev/zero", 1 << 20, &bytes, &error));
  EXPECT_EQ(error, "larger than 1 MiB");
  EXPECT_LE(bytes.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace quelltap::simworld
