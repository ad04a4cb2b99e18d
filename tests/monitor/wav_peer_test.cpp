// The simulated wave output's WAV file as sox reads it (Linux only: runs the
// host's sox).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
  }
  return out;
}

// Checks that sox sees 8000 Hz stereo 16-bit signed PCM and decodes exactly
// the frames that were played.
TEST(WavPeerTest, SoxReadsThePlayedFrames) {
  QSim_Reset();
  testing::ScopedTempDir dir;
  const std::string path = dir.File("played.wav");
  QSim_SetWaveOutFile(path.c_str());
  os::MessageQueue queue = os::CreateMessageQueue();
  os::WaveDevice out = os::OpenWaveOut(queue);
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> bytes[3];
  os::WaveBuffer headers[3];
  std::string expected;
  for (int b = 0; b < 3; ++b) {
    bytes[b].resize(640);
    for (int i = 0; i < 320; ++i) {
      const int16_t s = static_cast<int16_t>((b * 320 + i) * 97 - 30000);
      std::memcpy(bytes[b].data() + 2 * i, &s, 2);
    }
    expected.append(reinterpret_cast<const char*>(bytes[b].data()), 640);
    headers[b].data = bytes[b].data();
    headers[b].length = 640;
    ASSERT_TRUE(os::WaveOutWrite(out, &headers[b]));
  }
  for (int b = 0; b < 3; ++b) {
    uint32_t message = 0;
    uintptr_t p1 = 0, p2 = 0;
    os::GetQueueMessage(queue, &message, &p1, &p2);
  }
  os::WaveReset(out);
  os::WaveClose(out);
  os::DestroyMessageQueue(queue);
  QSim_Reset();

  const struct {
    const char* option;
    const char* value;
  } fields[] = {{"-t", "wav\n"}, {"-r", "8000\n"}, {"-c", "2\n"},
                {"-b", "16\n"},  {"-s", "480\n"},  {"-e", "Signed Integer PCM\n"}};
  for (const auto& f : fields) {
    EXPECT_EQ(Output(std::string("soxi ") + f.option + " '" + path + "'"), f.value) << f.option;
  }
  EXPECT_EQ(Output("sox '" + path + "' -t raw -e signed-integer -b 16 -L -"), expected);
}

}  // namespace
}  // namespace quelltap
