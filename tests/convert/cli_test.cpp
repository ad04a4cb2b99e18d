// quelltap convert, info and agc: results per file, exit codes, and output
// that holds nothing of the library's diagnostics. Host only: runs the
// program through the shell (std::system).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert_support.h"
#include "data/speech.h"
#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

#ifdef QUELLTAP_CMD

struct CmdRun {
  int exit_code;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  std::string Path(const std::string& n) { return dir.File(n); }

  CmdRun Quelltap(const std::string& args) {
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const int status = std::system((std::string("'") + QUELLTAP_CMD + "' " + args + " >'" + out +
                                    "' 2>'" + err + "' </dev/null")
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(CliTest, ConvertReportsEachFileAndTheWorstOutcome) {
  WriteFile(Path("a.dat"), SpeechRecordFile(100));
  WriteFile(Path("b.dat"), SpeechRecordFile(51));
  WriteFile(Path("short.dat"), std::string(59, 'x'));
  CmdRun r = Quelltap("convert '" + Path("a.dat") + "' '" + Path("b.dat") + "'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Path("a.dat") + " -> " + Path("a.wav"),
                                                    Path("b.dat") + " -> " + Path("b.wav")}));
  EXPECT_EQ(ReadFile(Path("a.wav")).size(), 60u + 50 * 65);
  EXPECT_EQ(ReadFile(Path("b.wav")).size(), 60u + 25 * 65);
  EXPECT_EQ(ReadFile(Path("a.dat")), SpeechRecordFile(100));  // kept

  std::filesystem::create_directory(Path("out"));
  r = Quelltap("convert --pcm --out '" + Path("out") + "' '" + Path("a.wav") + "' '" +
               Path("missing.dat") + "' '" + Path("short.dat") + "'");
  EXPECT_EQ(r.exit_code, 2);
  // Results on standard output, failures on standard error, in file order.
  EXPECT_EQ(Lines(r.out),
            std::vector<std::string>{Path("a.wav") + " -> " + Path("out") + "/a.wav"});
  const std::vector<std::string> errors = Lines(r.err);
  ASSERT_EQ(errors.size(), 2u) << r.err;
  EXPECT_EQ(errors[0], "quelltap convert: " + Path("missing.dat") + ": no such file");
  EXPECT_EQ(errors[1], "quelltap convert: " + Path("short.dat") + ": under 60 bytes");
  EXPECT_EQ(ReadFile(Path("out/a.wav")).size(), 44u + 50 * 640);
  EXPECT_EQ(r.out.find("Convert"), std::string::npos);  // no library diagnostics
  EXPECT_EQ(r.err.find("Convert"), std::string::npos);

  // A GSM WAV given to the GSM route is bad input; the same file name for
  // output and input is avoided.
  r = Quelltap("convert '" + Path("a.wav") + "'");
  EXPECT_EQ(r.exit_code, 2);
  r = Quelltap("convert --pcm '" + Path("a.wav") + "'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(Path("a.pcm.wav")).size(), 44u + 50 * 640);

  r = Quelltap("convert --out '" + Path("no-such-dir") + "' '" + Path("a.dat") + "'");
  EXPECT_EQ(r.exit_code, 2);
  r = Quelltap("convert");
  EXPECT_EQ(r.exit_code, 2);
}

TEST_F(CliTest, InfoPrintsJsonLinesOnly) {
  WriteFile(Path("a.dat"), SpeechRecordFile(101, 5));
  ASSERT_EQ(Kv_RecordFileToWaveFile(Path("a.dat").c_str(), Path("a.wav").c_str()), 1);
  std::string broken = ReadFile(Path("a.wav"));
  broken[56] = 0;  // data size no longer matches
  WriteFile(Path("broken.wav"), broken);
  const CmdRun r = Quelltap("info --json '" + Path("a.dat") + "' '" + Path("a.wav") + "' '" +
                            Path("broken.wav") + "'");
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // "seconds" is a number with a fraction, as in calls.jsonl; "duration" stays.
  EXPECT_EQ(lines[0], "{\"file\": \"" + Path("a.dat") +
                          "\", \"format\": 0, \"format_name\": \"record\", \"bytes\": 3439, "
                          "\"seconds\": 2.02, \"duration\": 2.02, \"frames\": 101, \"consistent\": "
                          "false, \"problems\": [\"5 trailing bytes\"], \"library_reads\": true}");
  EXPECT_EQ(lines[1],
            "{\"file\": \"" + Path("a.wav") +
                "\", \"format\": 49, \"format_name\": \"gsm610\", \"bytes\": 3310, "
                "\"rate\": 8000, \"channels\": 1, \"bits\": 0, \"seconds\": 2.00, "
                "\"duration\": 2.00, \"blocks\": 50, \"consistent\": true, \"problems\": [], "
                "\"library_reads\": true}");
  EXPECT_NE(lines[2].find("\"consistent\": false"), std::string::npos);
  EXPECT_NE(lines[2].find("data size"), std::string::npos);
  EXPECT_EQ(Quelltap("info '" + Path("missing") + "'").exit_code, 2);

  // The text form: problems joined by "; ", no stray one at the end.
  std::string twice = broken;
  twice[4] = 0;  // the RIFF size too
  WriteFile(Path("twice.wav"), twice);
  const CmdRun text = Quelltap("info '" + Path("a.dat") + "' '" + Path("twice.wav") + "'");
  EXPECT_EQ(text.exit_code, 0);
  const std::vector<std::string> shown = Lines(text.out);
  ASSERT_EQ(shown.size(), 2u) << text.out;
  EXPECT_EQ(shown[0], Path("a.dat") + ": record, 3439 bytes, 2.02 s, 101 frames, 5 trailing bytes");
  EXPECT_EQ(shown[1].find(";;"), std::string::npos);
  EXPECT_NE(shown[1].find(", RIFF size "), std::string::npos) << shown[1];
  EXPECT_NE(shown[1].find("; data size "), std::string::npos) << shown[1];
  EXPECT_NE(shown[1].back(), ';');
}

TEST_F(CliTest, AgcTreatsInPlace) {
  WriteFile(Path("a.dat"), SpeechRecordFile(100));
  CmdRun r = Quelltap("agc '" + Path("a.dat") + "' --passes 3");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("a.dat")).size(), 100u * 34);
  EXPECT_NE(ReadFile(Path("a.dat")), SpeechRecordFile(100));
  EXPECT_EQ(r.out.find("AgcPcmFile"), std::string::npos);
  EXPECT_EQ(Quelltap("agc '" + Path("a.dat") + "' --passes 8").exit_code, 2);
  EXPECT_EQ(Quelltap("agc '" + Path("missing") + "'").exit_code, 2);
  const std::string pcm = Riff(1, 100);
  WriteFile(Path("p.wav"), pcm);
  EXPECT_EQ(Quelltap("agc '" + Path("p.wav") + "'").exit_code, 2);
  EXPECT_EQ(ReadFile(Path("p.wav")), pcm);
}

#endif  // QUELLTAP_CMD

}  // namespace
}  // namespace quelltap::testing
