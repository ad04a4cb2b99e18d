// quelltap info FILE... [--json]: what the library's reader sees in record
// files and WAV files, and whether their headers agree with their lengths.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

// The reader hands back an open file that its caller closes.
uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const char* FormatName(uint32_t format) {
  switch (format) {
    case 0: return "record";
    case 1: return "pcm";
    case 6: return "alaw";
    case 17: return "ima-adpcm";
    case 49: return "gsm610";
    default: return "unknown";
  }
}

// Valid JSON whatever the bytes: a byte that is not part of valid UTF-8
// becomes U+FFFD.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, else 0.
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool valid = len != 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid && len == 3) {
      valid = !(c == 0xE0 && p[i + 1] < 0xA0) &&
              !(c == 0xED && p[i + 1] > 0x9F);  // overlong, surrogate
    }
    if (valid && len == 4)
      valid = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] > 0x8F);
    if (valid) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

struct Info {
  std::string file;
  bool opened = false;
  std::string error;  // why not, when not opened
  uint32_t format = 0;
  int64_t bytes = -1;     // the whole file, 64-bit
  uint32_t seconds = 0;   // as the library reports them
  double duration = 0;    // exact, from the whole units
  const char* unit = "";  // "frames", "blocks", "samples"
  uint32_t units = 0;
  std::vector<std::string> problems;
};

Info Inspect(const std::string& path) {
  Info info;
  info.file = path;
  bool bad_input = true;
  info.bytes = FileBytes(path);
  info.error = FileProblem(path, &bad_input);
  if (!info.error.empty()) return info;
  WaveFileInfo w{};
  TakeLibraryReason();
  if (Kv_OpenWaveFile(path.c_str(), &w) != 1) {
    info.error = TakeLibraryReason();
    if (info.error.empty()) info.error = "cannot be opened by the library";
    return info;
  }
  CloseReaderFile(w.file);
  info.opened = true;
  info.format = w.format;
  info.bytes = w.file_size;
  info.seconds = w.seconds;
  const uint32_t size = w.file_size;
  const uint32_t offset = w.data_offset;
  // The header up to the data, where the data chunk's size field is.
  std::vector<unsigned char> h(offset > 60 ? offset : 60, 0);
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
  }
  // What the data chunk holds: its size field, within the file; a pad byte
  // after an odd size is no trailing byte.
  uint32_t data = size - offset;
  if (w.format == 1 || w.format == 6 || w.format == 49) {
    if (Le32(&h[4]) != size - 8)
      info.problems.push_back("RIFF size " + std::to_string(Le32(&h[4])));
    const uint32_t field = Le32(&h[offset - 4]);
    const bool pad = field % 2 == 1 && field + 1 == size - offset;
    if (field != size - offset && !pad)
      info.problems.push_back("data size " + std::to_string(field));
    if (pad || field < data) data = field;
  }
  switch (w.format) {
    case 0:
      info.unit = "frames";
      info.units = size / QT_RECORD_FRAME_BYTES;
      info.duration = info.units * 0.02;
      if (size % QT_RECORD_FRAME_BYTES != 0) {
        info.problems.push_back(std::to_string(size % QT_RECORD_FRAME_BYTES) + " trailing bytes");
      }
      break;
    case 49: {
      info.unit = "blocks";
      info.units = data / QT_GSM_BLOCK_BYTES;
      info.duration = info.units * 0.04;
      if (data % QT_GSM_BLOCK_BYTES != 0) {
        info.problems.push_back(std::to_string(data % QT_GSM_BLOCK_BYTES) + " trailing bytes");
      }
      // The fact chunk is checked where the library's own layout puts it.
      if (offset == 60 && Le32(&h[48]) != data / QT_GSM_BLOCK_BYTES * 320) {
        info.problems.push_back("sample count " + std::to_string(Le32(&h[48])));
      }
      break;
    }
    case 1:
      info.unit = "samples";
      info.units = data / 2;
      info.duration = info.units / 8000.0;
      break;
    case 6:
      info.unit = "samples";
      info.units = data;
      info.duration = info.units / 8000.0;
      break;
    default: info.problems.push_back("format not read by the library"); break;
  }
  return info;
}

int RunInfo(int argc, char** argv) {
  CLI::App app{"Shows the format, length and header consistency of record files and WAV files.",
               "quelltap info"};
  std::vector<std::string> files;
  bool json = false;
  app.add_option("files", files, "record files or WAV files")->required();
  app.add_flag("--json", json, "one JSON object per file and line");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  KeepLibraryLog();
  int result = kExitOk;
  for (const std::string& file : files) {
    const Info i = Inspect(file);
    if (!i.opened) result = kExitUsage;
    if (json) {
      std::string line = "{\"file\": " + JsonString(i.file);
      if (!i.opened) {
        if (i.bytes >= 0) line += ", \"bytes\": " + std::to_string(i.bytes);
        line += ", \"error\": " + JsonString(i.error) + "}";
      } else {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.2f", i.duration);
        line += ", \"format\": " + std::to_string(i.format) + ", \"format_name\": \"" +
                FormatName(i.format) + "\", \"bytes\": " + std::to_string(i.bytes) +
                ", \"seconds\": " + std::to_string(i.seconds) + ", \"duration\": " + duration;
        if (*i.unit) line += std::string(", \"") + i.unit + "\": " + std::to_string(i.units);
        line += std::string(", \"consistent\": ") + (i.problems.empty() ? "true" : "false") +
                ", \"problems\": [";
        for (size_t k = 0; k < i.problems.size(); ++k)
          line += (k ? ", " : "") + JsonString(i.problems[k]);
        line += "]}";
      }
      std::printf("%s\n", line.c_str());
    } else if (!i.opened) {
      std::printf("%s: %s\n", i.file.c_str(), i.error.c_str());
    } else {
      std::printf("%s: %s, %lld bytes, %.2f s", i.file.c_str(), FormatName(i.format),
                  static_cast<long long>(i.bytes), i.duration);
      if (*i.unit) std::printf(", %u %s", i.units, i.unit);
      if (i.problems.empty()) {
        std::printf(", header consistent\n");
      } else {
        std::printf(",");
        for (const std::string& p : i.problems) std::printf(" %s;", p.c_str());
        std::printf("\n");
      }
    }
  }
  return result;
}

const Registrar reg{{"info", "show format, length and header consistency of recordings", RunInfo}};

}  // namespace
}  // namespace quelltap::tool
