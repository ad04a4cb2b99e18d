// File contents through the WAV reader (and its walk over the RIFF chunks of
// files not in the fixed layout), the converters and the file AGC: any bytes
// are read, converted and treated without fault, the results keep their
// invariants (whole units, headers that match the lengths, data inside the
// file), an output naming the input is refused, and no temporary file stays.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/alaw.h"
#include "codec/coder_states.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace {

std::string Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/convert_fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

long Size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

std::string Read(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// Files in the folder other than the ones the target made itself.
int Strays(const std::string& dir) {
  int strays = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != "in" && n != "gsm.wav" && n != "pcm.wav" && n != "rec")
      ++strays;
  }
  ::closedir(d);
  return strays;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    quelltap::os::SetLogSink([](const char*, size_t, void*) {}, nullptr);
    quelltap::codec::BuildAlawTable();
    quelltap::codec::ResetBlockDecoder();
    return true;
  }();
  (void)ready;
  if (size > 1 << 16) return 0;
  // The AGC's sample files go to the current directory: a private one while
  // the input runs (libFuzzer's own paths may be relative to the old one).
  const std::string dir = Dir();
  char previous[4096];
  if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
  struct Back {
    const char* to;
    ~Back() {
      if (::chdir(to) != 0) std::abort();
    }
  } back{previous};
  const std::string in = dir + "/in";
  Write(in, data, size);

  // The reader, unit by unit, with a seek taken from the data.
  WaveFileInfo info{};
  uint32_t format = 0xFFFFFFFFu;
  if (Kv_OpenWaveFile(in.c_str(), &info) == 1) {
    format = info.format;
    if (info.file_size != size || info.data_offset > size) __builtin_trap();
    const uint32_t position = size >= 64 ? data[60] | data[61] << 8 | data[62] << 16 : 0;
    Kv_SetWaveFilePosition(&info, position);
    Kv_SetWaveFilePosition(&info, 0);
    std::vector<uint8_t> storage(8 + 320 * 4);
    auto* block = reinterpret_cast<WaveDataBlock*>(storage.data());
    std::vector<int16_t> samples(2 * 320 * 4);
    uint32_t got = 0;
    for (int i = 0; i < 64; ++i) {
      const int32_t full = Kv_ReadWaveFileData(&info, block, &got, 4);
      if (got > 320 * 4) __builtin_trap();
      const uint32_t n = Kv_DecodeWaveFileData(block, samples.data());
      if (n > samples.size()) __builtin_trap();
      if (!full || got == 0) break;
    }
    quelltap::os::CloseFile(info.file);
  }

  // Repacking: the GSM WAV header always matches what follows it.
  const std::string gsm = dir + "/gsm.wav";
  if (Kv_RecordFileToWaveFile(in.c_str(), gsm.c_str()) != 1) __builtin_trap();
  const long gsm_size = Size(gsm);
  if (gsm_size < 60 || (gsm_size - 60) % 65 != 0) __builtin_trap();
  if ((gsm_size - 60) / 65 != static_cast<long>(size / 68)) __builtin_trap();

  // The input as its own output: refused, untouched.
  if (Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), (dir + "/./in").c_str(), 0) != 0 &&
      (format == 0 || format == 49)) {
    __builtin_trap();
  }
  if (Read(in) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();

  // Decoding to PCM WAV, from the input and from the repacked file.
  const std::string pcm = dir + "/pcm.wav";
  if (Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), pcm.c_str(), 0) == 1 && format == 49 &&
      (Size(pcm) - 44) % 640 != 0) {
    __builtin_trap();
  }
  Kv_ConvertRecordFileToPcmWaveFile(gsm.c_str(), pcm.c_str(), 0);
  if (Size(pcm) != 44 + (gsm_size - 60) / 65 * 640) __builtin_trap();
  Kv_Gsm2WaveFile(in.c_str(), pcm.c_str());

  // The file AGC on the input and on the GSM WAV file; nothing left behind.
  if (Kv_AgcRecordFile(in.c_str(), size ? data[0] : 0) == 1 && format == 49 &&
      (Size(in) - 60) % 65 != 0) {
    __builtin_trap();
  }
  if (Kv_AgcRecordFile(gsm.c_str(), 1) != 1) __builtin_trap();
  if (Size(gsm) != gsm_size) __builtin_trap();
  if (Strays(dir) != 0) __builtin_trap();

  // The converter that deletes its input, last.
  const std::string record = dir + "/rec";
  Write(record, data, size);
  Kv_ConvertRecordFileToWavFile(record.c_str(), gsm.c_str());
  std::remove(record.c_str());
  return 0;
}
