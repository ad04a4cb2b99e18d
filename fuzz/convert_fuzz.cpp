// File contents through the WAV reader (and its walk over the RIFF chunks of
// files not in the fixed layout), the converters and the file AGC: any bytes
// are read, converted and treated without fault, the results keep their
// invariants (whole units, headers that match the lengths, reads that end at
// the data chunk's end), a file of no record file's shape is never converted,
// deleted or treated as one, an output naming the input is refused, and no
// temporary file stays.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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

// The record file's shape, judged here on its own: no container signature;
// the signature nibble and the hook byte of every whole frame, at most one
// bad frame in four, and a good one among the first 64.
bool RecordShaped(const uint8_t* data, size_t size) {
  static const char* const kContainers[] = {"RIFF", "RIFX", "RF64", "BW64", "fLaC", "ID3",
                                            "OggS", "FORM", ".snd", "caff", "#!AMR", "\x89PNG",
                                            "%PDF", "PK\x03\x04"};
  for (const char* c : kContainers) {
    const size_t n = std::strlen(c);
    if (size >= n && std::memcmp(data, c, n) == 0) return false;
  }
  if (size >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) return false;
  size_t frames = 0, bad = 0, bad_at_start = 0;
  for (size_t at = 0; at + 34 <= size; at += 34, ++frames) {
    const bool ok = (data[at] & 0xF0) == 0xD0 && (data[at + 33] == 0 || data[at + 33] == 0xFF);
    bad += ok ? 0 : 1;
    if (frames < 64) bad_at_start += ok ? 0 : 1;
  }
  if (frames == 0) return size == 0;
  if (bad_at_start == (frames < 64 ? frames : 64)) return false;
  return bad * 4 <= frames;
}

// The same frames, each given the record frame's shape.
std::string Shaped(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at + 34 <= size; at += 34) {
    bytes[at] = static_cast<char>(0xD0 | (data[at] & 0x0F));
    bytes[at + 33] = static_cast<char>((data[at + 33] & 0x80) != 0 ? 0xFF : 0x00);
  }
  return bytes.substr(0, size / 34 * 34);
}

uint32_t Le32(const std::string& b, size_t at) {
  return at + 4 > b.size() ? 0
                           : static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The size field of the first "data" chunk, walking the chunks (the AGC keeps
// the chunks before the data, so it need not be at byte 56); 1 when none.
uint32_t DataSize(const std::string& riff) {
  for (size_t at = 12; at + 8 <= riff.size();) {
    const uint32_t length = Le32(riff, at + 4);
    if (riff.compare(at, 4, "data") == 0) return length;
    at += 8 + static_cast<size_t>(length) + (length & 1);
  }
  return 1;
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
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool shaped = RecordShaped(data, size);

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
    // A WAV file's reads end at its data chunk's end, whatever follows it;
    // a data size never completed (0) may run to the end of the file.
    uint64_t total = 0;
    uint64_t data_bytes = UINT64_MAX;
    if (format != 0 && info.data_offset >= 8) {
      const uint64_t field = Le32(input, info.data_offset - 4);
      data_bytes = field == 0 ? size - info.data_offset
                              : std::min<uint64_t>(field, size - info.data_offset);
    }
    uint32_t got = 0;
    for (int i = 0; i < 64; ++i) {
      const int32_t full = Kv_ReadWaveFileData(&info, block, &got, 4);
      total += got;
      if (got > 320 * 4 || total > data_bytes) __builtin_trap();
      uint32_t n = Kv_DecodeWaveFileData(block, samples.data());
      if (n > samples.size()) __builtin_trap();
      // A spoilt byte count decodes no more than the room the read was given.
      block->byte_count = 0xFFFFFFFFu - got;
      n = Kv_DecodeWaveFileData(block, samples.data());
      if (n > samples.size()) __builtin_trap();
      if (!full || got == 0) break;
    }
    quelltap::os::CloseFile(info.file);
  }

  // Repacking: only a file of the record file's shape, and then the GSM WAV
  // header always matches what follows it.
  const std::string gsm = dir + "/gsm.wav";
  std::remove(gsm.c_str());
  if ((Kv_RecordFileToWaveFile(in.c_str(), gsm.c_str()) == 1) != shaped) __builtin_trap();
  if (!shaped && Size(gsm) != -1) __builtin_trap();
  const std::string rec = Shaped(data, size);
  Write(dir + "/rec", reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
  if (Kv_RecordFileToWaveFile((dir + "/rec").c_str(), gsm.c_str()) != 1) __builtin_trap();
  std::remove((dir + "/rec").c_str());
  const long gsm_size = Size(gsm);
  if (gsm_size < 60 || (gsm_size - 60) % 65 != 0) __builtin_trap();
  if ((gsm_size - 60) / 65 != static_cast<long>(size / 68)) __builtin_trap();

  // The input as its own output: refused, untouched.
  if (Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), (dir + "/./in").c_str(), 0) != 0 &&
      (format == 0 || format == 49)) {
    __builtin_trap();
  }
  if (Read(in) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();

  // Decoding to PCM WAV, from the input and from the repacked file: a GSM
  // WAV file gives the blocks of its data chunk, no more.
  const std::string pcm = dir + "/pcm.wav";
  std::remove(pcm.c_str());
  const int32_t decoded = Kv_ConvertRecordFileToPcmWaveFile(in.c_str(), pcm.c_str(), 0);
  const uint64_t gsm_field = format == 49 ? Le32(input, info.data_offset - 4) : 0;
  const uint64_t gsm_data =
      std::min<uint64_t>(gsm_field == 0 ? UINT64_MAX : gsm_field, size - info.data_offset);
  if (decoded == 1 && format == 49 &&
      ((Size(pcm) - 44) % 640 != 0 || (Size(pcm) - 44) / 640 > static_cast<long>(gsm_data / 65))) {
    __builtin_trap();
  }
  if (decoded == 1 && format == 0 && !shaped) __builtin_trap();
  if ((Kv_Gsm2WaveFile(in.c_str(), pcm.c_str()) == 1) != shaped) __builtin_trap();
  Kv_ConvertRecordFileToPcmWaveFile(gsm.c_str(), pcm.c_str(), 0);
  if (Size(pcm) != 44 + (gsm_size - 60) / 65 * 640) __builtin_trap();

  // The file AGC on the input and on the GSM WAV file; nothing left behind.
  // A file of another shape stays as it was; a treated GSM WAV file keeps
  // whole blocks and the bytes after its data.
  const int32_t treated = Kv_AgcRecordFile(in.c_str(), size ? data[0] : 0);
  const std::string after = Read(in);
  if (format == 0 && treated == 1 && !shaped) __builtin_trap();
  if (treated == 0 && after != input) __builtin_trap();
  if (treated == 1 && format == 49 && DataSize(after) % 65 != 0) __builtin_trap();
  if (Kv_AgcRecordFile(gsm.c_str(), 1) != 1) __builtin_trap();
  if (Size(gsm) != gsm_size) __builtin_trap();
  if (Strays(dir) != 0) __builtin_trap();

  // The converter that deletes its input, last: never a file of another shape.
  const std::string record = dir + "/rec";
  Write(record, data, size);
  if (Kv_ConvertRecordFileToWavFile(record.c_str(), gsm.c_str()) == 1 && !shaped) __builtin_trap();
  if (Size(record) != -1 && Read(record) != input) __builtin_trap();
  std::remove(record.c_str());
  return 0;
}
