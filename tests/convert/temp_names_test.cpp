// Outputs and treated files whose names are as long as the system takes:
// the temporary file beside them never makes the call fail, on Linux (with
// and without unnamed files) and on Windows (whose paths end at 259 bytes),
// and nothing is left beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_support.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TemporaryNames, OutputsAsLongAsTheSystemTakes) {
  ScopedTempDir dir;
  LogCapture log;
  CodecSettings settings;
  const std::string folder = dir.path();
  const std::string in = dir.File("in.rec");
  const size_t longest = std::min<size_t>(os::kMaxNameBytes, os::kMaxPathBytes - folder.size() - 1);
  ASSERT_GT(longest, 20u);
  for (const bool unnamed : {true, false}) {
    os::AllowUnnamedFiles(unnamed);
    for (const size_t length : {longest, longest - 9, size_t{20}}) {
      for (const bool older : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (unnamed ? "unnamed" : "named") << ", " << length
                                          << " bytes" << (older ? ", replacing" : ""));
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const std::string out = dir.File(name);
        WriteFile(in, SpeechRecordFile(300));
        if (older) WriteFile(out, "older");
        log.Clear();
        ASSERT_EQ(Kv_RecordFileToWaveFile(in.c_str(), out.c_str()), 1) << log.text();
        EXPECT_EQ(ReadFile(out).size(), 60u + 150 * 65);
        ASSERT_EQ(Kv_AgcRecordFile(out.c_str(), 1), 1) << log.text();
        EXPECT_EQ(ReadFile(out).size(), 60u + 150 * 65);
        const std::string rec = dir.File(std::string(length - 4, 'r') + ".rec");
        WriteFile(rec, SpeechRecordFile(300));
        ASSERT_EQ(Kv_AgcRecordFile(rec.c_str(), 1), 1) << log.text();
        ASSERT_EQ(Kv_ConvertRecordFileToWavFile(rec.c_str(), out.c_str()), 1) << log.text();
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"in.rec", name}));
        EXPECT_EQ(QSim_OpenFileCount(), 0u);
        fs::remove(out);
      }
    }
  }
  os::AllowUnnamedFiles(true);
}

}  // namespace
}  // namespace quelltap::testing
