// Soak: many simulated boxes, every line recording, for a stretch of
// simulated time at full speed. Checks that each record file holds one
// frame per block its box delivered while recording (nothing lost) and
// reports peak resident memory along the way, and the wall time of the run
// against its floor: the frames recorded times the CPU time of one encode of
// what the lines carry by the library's own coder (the one the passes run),
// that is the line passes' own work done one after the other.
//
// usage: soak [--boxes N] [--lines N] [--minutes M] [--dir DIR]
#include <gsm.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "quelltap/sim.h"

namespace {

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentRssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU seconds of one encode of a silent block (what the soak's lines carry)
// by the library's coder and by libgsm: the best of a few rounds each.
struct EncodeCost {
  double library;
  double libgsm;
};

EncodeCost EncodeSeconds() {
  int16_t in[160] = {};
  uint8_t frame[33];
  EncodeCost cost{1, 1};
  quelltap::codec::GSMPARA state;
  gsm g = gsm_create();
  for (int round = 0; round < 5; ++round) {
    double t0 = CpuSeconds();
    for (int i = 0; i < 20000; ++i) quelltap::codec::EncodeFrame(state, in, frame);
    cost.library = std::min(cost.library, (CpuSeconds() - t0) / 20000);
    t0 = CpuSeconds();
    for (int i = 0; i < 20000; ++i) gsm_encode(g, in, frame);
    cost.libgsm = std::min(cost.libgsm, (CpuSeconds() - t0) / 20000);
  }
  gsm_destroy(g);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t boxes = 16, lines = 16, minutes = 60;
  std::string dir = "soak-out";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--boxes")) boxes = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--lines")) lines = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  std::filesystem::create_directories(dir);
  const EncodeCost cost = EncodeSeconds();
  const double encode = cost.library;
  const auto wall0 = std::chrono::steady_clock::now();
  QSim_SetSpeed(0);
  QSim_SetLogSink([](const char*, uint32_t, void*) {}, nullptr);
  std::vector<uint32_t> ids;
  for (uint32_t b = 0; b < boxes; ++b) ids.push_back(QSim_AddUsbBox(lines, 9));
  if (Kv_InitialCard(0, 0, 0) != 1 || Kv_GetCardNumber() != boxes) {
    std::fprintf(stderr, "soak: start-up found %u of %u boxes\n", Kv_GetCardNumber(), boxes);
    return 1;
  }
  QSim_SleepMs(200);  // let the block readers drain the start-up backlog
  // Start-up of 16 boxes takes 8 s (0.5 s each); boxes opened early overflow
  // the driver's buffer meanwhile, so drops count from here on.
  std::vector<uint32_t> sent_at_start(boxes), dropped_at_start(boxes);
  for (uint32_t b = 0; b < boxes; ++b) {
    const uint32_t handle = KV_GetDevHandle(b);
    sent_at_start[b] = QSim_UsbBoxBlocksSent(ids[b]);
    dropped_at_start[b] = QSim_UsbBoxDroppedPackets(ids[b]);
    for (uint32_t l = 0; l < lines; ++l) {
      const std::string path = dir + "/b" + std::to_string(b) + "l" + std::to_string(l) + ".rec";
      if (Kv_StartRecordFile(handle, l, path.c_str()) != 1) {
        std::fprintf(stderr, "soak: cannot record %s\n", path.c_str());
        return 1;
      }
    }
  }
  std::printf("soak: %u boxes x %u lines recording for %u simulated minutes\n", boxes, lines,
              minutes);
  for (uint32_t m = 1; m <= minutes; ++m) {
    QSim_SleepMs(60000);
    if (m == 5 || m % 10 == 0 || m == minutes) {
      std::printf("  minute %3u: resident %ld kB, peak %ld kB, threads %u\n", m, CurrentRssKb(),
                  PeakRssKb(), QSim_LiveThreadCount());
      std::fflush(stdout);
    }
  }
  // Stop every recording at once (no simulated time passes meanwhile), then
  // compare each file with what its box delivered.
  std::vector<uint32_t> delivered(boxes);
  for (uint32_t b = 0; b < boxes; ++b) {
    delivered[b] = QSim_UsbBoxBlocksSent(ids[b]) - sent_at_start[b];
    for (uint32_t l = 0; l < lines; ++l) Kv_StopRecordFile(KV_GetDevHandle(b), l);
  }
  int bad = 0;
  uint64_t frames_total = 0;
  for (uint32_t b = 0; b < boxes; ++b) {
    const uint32_t dropped = QSim_UsbBoxDroppedPackets(ids[b]) - dropped_at_start[b];
    if (dropped != 0) {
      std::printf("  box %u dropped %u packets while recording\n", b, dropped);
      ++bad;
    }
    for (uint32_t l = 0; l < lines; ++l) {
      const std::string path = dir + "/b" + std::to_string(b) + "l" + std::to_string(l) + ".rec";
      const auto size = std::filesystem::file_size(path);
      const uint64_t frames = size / 34;
      frames_total += frames;
      // The blocks in the reader's hands at the start and at the stop may
      // fall either side of the count.
      if (size % 34 != 0 || frames + 1 < delivered[b] || frames > delivered[b] + 1) {
        std::printf("  %s: %llu frames, box delivered %u blocks\n", path.c_str(),
                    static_cast<unsigned long long>(frames), delivered[b]);
        ++bad;
      }
      std::filesystem::remove(path);
    }
  }
  Kv_ReleaseCard();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double floor = static_cast<double>(frames_total) * encode;
  std::printf("soak: %llu record frames checked, %d problems, peak resident %ld kB\n",
              static_cast<unsigned long long>(frames_total), bad, PeakRssKb());
  std::printf("soak: wall %.1f s against a floor of %.1f s (%.2f us per encode) = %.2f x\n", wall,
              floor, encode * 1e6, floor > 0 ? wall / floor : 0.0);
  std::printf("soak: the same frames through libgsm: %.1f s (%.2f us per encode)\n",
              static_cast<double>(frames_total) * cost.libgsm, cost.libgsm * 1e6);
  return bad == 0 ? 0 : 1;
}
