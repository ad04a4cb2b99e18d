#include "sim/wav_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace quelltap::simworld {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatAlaw = 6;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kMaxWavBytes = size_t{1} << 30;

}  // namespace

int16_t ExpandAlaw(uint8_t code) {
  const uint8_t a = code ^ 0x55;
  const int exponent = (a >> 4) & 7;
  int magnitude = (a & 0x0F) << 4;
  magnitude += exponent == 0 ? 8 : 0x108;
  if (exponent > 1) magnitude <<= exponent - 1;
  return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes,
                   std::string* error) {
  std::error_code ec;
  // Opening a directory works; reading it is what fails.
  if (std::filesystem::is_directory(path, ec)) {
    *error = "Is a directory";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    // Endless sources (/dev/zero) end here too.
    if (n > max_bytes - bytes->size()) {
      std::fclose(file);
      *error = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
      return false;
    }
    bytes->append(chunk, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  std::fclose(file);
  if (failed) {
    *error = std::strerror(reason != 0 ? reason : EIO);
    return false;
  }
  return true;
}

std::vector<int16_t> ReadLineWav(const std::string& path) {
  std::string text, error;
  if (!ReadWholeFile(path, kMaxWavBytes, &text, &error)) throw WavError("cannot read \"" + path + "\": " + error);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::string where = "\"" + path + "\": ";
  if (bytes.size() < 12 || Le32(bytes.data()) != 0x46464952 /* RIFF */ ||
      Le32(bytes.data() + 8) != 0x45564157 /* WAVE */) {
    throw WavError(where + "not a WAV file");
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool have_format = false;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint32_t id = Le32(bytes.data() + pos);
    const uint32_t size = Le32(bytes.data() + pos + 4);
    const size_t body = pos + 8;
    const size_t available = bytes.size() - body;
    if (id == 0x20746d66 /* "fmt " */) {
      if (size < 16 || available < 16) throw WavError(where + "broken format chunk");
      format = Le16(bytes.data() + body);
      channels = Le16(bytes.data() + body + 2);
      rate = Le32(bytes.data() + body + 4);
      bits = Le16(bytes.data() + body + 14);
      if (format == kFormatExtensible && size >= 26 && available >= 26) {
        format = Le16(bytes.data() + body + 24);
      }
      have_format = true;
    } else if (id == 0x61746164 /* "data" */) {
      if (!have_format) throw WavError(where + "data before the format chunk");
      const bool pcm16 = format == kFormatPcm && bits == 16;
      const bool alaw = format == kFormatAlaw && bits == 8;
      if (rate != 8000 || channels != 1 || !(pcm16 || alaw)) {
        char found[160];
        std::snprintf(found, sizeof found,
                      "%u Hz, %u channel(s), format %u with %u bits; need 8000 Hz mono "
                      "16-bit PCM or A-law (sox IN -r 8000 -c 1 -b 16 OUT.wav)",
                      rate, channels, format, bits);
        throw WavError(where + found);
      }
      const size_t length = std::min<size_t>(size, available);
      std::vector<int16_t> samples;
      if (pcm16) {
        samples.resize(length / 2);
        for (size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<int16_t>(Le16(bytes.data() + body + 2 * i));
        }
      } else {
        samples.resize(length);
        for (size_t i = 0; i < length; ++i) samples[i] = ExpandAlaw(bytes[body + i]);
      }
      return samples;
    }
    pos = body + size + (size & 1);
  }
  throw WavError(where + (have_format ? "no data chunk" : "no format chunk"));
}

void WriteLineWav(const std::string& path, const std::vector<int16_t>& samples) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  Put32(out, 36 + data);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, kFormatPcm);
  Put16(out, 1);
  Put32(out, 8000);
  Put32(out, 16000);
  Put16(out, 2);
  Put16(out, 16);
  out += "data";
  Put32(out, data);
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw WavError("cannot write \"" + path + "\"");
}

}  // namespace quelltap::simworld
