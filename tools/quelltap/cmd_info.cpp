// quelltap info FILE... [--json]: what the library's reader sees in record
// files and WAV files, and whether their headers agree with their lengths.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_support.h"
#include "quelltap/quelltap.h"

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

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Info {
  std::string file;
  bool opened = false;
  uint32_t format = 0;
  uint32_t bytes = 0;
  uint32_t seconds = 0;   // as the library reports them
  double duration = 0;    // exact, from the whole units
  const char* unit = "";  // "frames", "blocks", "samples"
  uint32_t units = 0;
  std::vector<std::string> problems;
};

Info Inspect(const std::string& path) {
  Info info;
  info.file = path;
  WaveFileInfo w{};
  if (Kv_OpenWaveFile(path.c_str(), &w) != 1) return info;
  CloseReaderFile(w.file);
  info.opened = true;
  info.format = w.format;
  info.bytes = w.file_size;
  info.seconds = w.seconds;
  unsigned char h[60] = {};
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(h), sizeof h);
  }
  const uint32_t size = w.file_size;
  switch (w.format) {
    case 0:
      info.unit = "frames";
      info.units = size / 34;
      info.duration = info.units * 0.02;
      if (size % 34 != 0) info.problems.push_back(std::to_string(size % 34) + " trailing bytes");
      break;
    case 49: {
      info.unit = "blocks";
      info.units = (size - 60) / 65;
      info.duration = info.units * 0.04;
      const uint32_t data = size - 60;
      if (data % 65 != 0) info.problems.push_back(std::to_string(data % 65) + " trailing bytes");
      if (Le32(h + 4) != size - 8) info.problems.push_back("RIFF size " + std::to_string(Le32(h + 4)));
      if (Le32(h + 56) != data) info.problems.push_back("data size " + std::to_string(Le32(h + 56)));
      if (Le32(h + 48) != data / 65 * 320) {
        info.problems.push_back("sample count " + std::to_string(Le32(h + 48)));
      }
      break;
    }
    case 1: {
      info.unit = "samples";
      info.units = (size - 44) / 2;
      info.duration = info.units / 8000.0;
      if (Le32(h + 4) != size - 8) info.problems.push_back("RIFF size " + std::to_string(Le32(h + 4)));
      if (Le32(h + 40) != size - 44) info.problems.push_back("data size " + std::to_string(Le32(h + 40)));
      break;
    }
    case 6:
      info.unit = "samples";
      info.units = size - 60;
      info.duration = info.units / 8000.0;
      break;
    default:
      info.problems.push_back("format not read by the library");
      break;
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
  SilenceLibraryLog();
  int result = kExitOk;
  for (const std::string& file : files) {
    const Info i = Inspect(file);
    if (!i.opened) result = kExitUsage;
    if (json) {
      std::string line = "{\"file\": " + JsonString(i.file);
      if (!i.opened) {
        line += ", \"error\": \"cannot be opened (missing, not a file, or under 60 bytes)\"}";
      } else {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.2f", i.duration);
        line += ", \"format\": " + std::to_string(i.format) + ", \"format_name\": \"" +
                FormatName(i.format) + "\", \"bytes\": " + std::to_string(i.bytes) +
                ", \"seconds\": " + std::to_string(i.seconds) + ", \"duration\": " + duration;
        if (*i.unit) line += std::string(", \"") + i.unit + "\": " + std::to_string(i.units);
        line += std::string(", \"consistent\": ") + (i.problems.empty() ? "true" : "false") +
                ", \"problems\": [";
        for (size_t k = 0; k < i.problems.size(); ++k) line += (k ? ", " : "") + JsonString(i.problems[k]);
        line += "]}";
      }
      std::printf("%s\n", line.c_str());
    } else if (!i.opened) {
      std::printf("%s: cannot be opened (missing, not a file, or under 60 bytes)\n", i.file.c_str());
    } else {
      std::printf("%s: %s, %u bytes, %.2f s", i.file.c_str(), FormatName(i.format), i.bytes, i.duration);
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
