// quelltap info FILE... [--json]: what record files and WAV files hold, read
// from their own headers (any PCM WAV: rate, channels, bits), whether the
// headers agree with the lengths, and what the library cannot read of them.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "quelltap/quelltap.h"
#include "tool_support.h"

namespace quelltap::tool {
namespace {

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint16_t kExtensible = 0xFFFE;

const char* FormatName(uint32_t format) {
  switch (format) {
    case 0: return "record";
    case 1: return "pcm";
    case 3: return "float";
    case 6: return "alaw";
    case 7: return "mulaw";
    case 2: return "ms-adpcm";
    case 17: return "ima-adpcm";
    case 49: return "gsm610";
    case 85: return "mp3";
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

// What the RIFF chunks of a WAV file say.
struct WavHeader {
  bool fmt = false;
  uint32_t fmt_bytes = 0;
  uint16_t format = 0;  // the code; for an extensible header the code of its sub-format
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  bool data = false;
  uint64_t data_offset = 0;
  uint32_t data_field = 0;  // the data chunk's size field
  uint64_t data_bytes = 0;  // what of it the file holds
  int data_chunks = 0;
  bool fact = false;
  uint64_t fact_offset = 0;
  uint32_t fact_samples = 0;
  uint32_t riff_field = 0;
  bool ends_in_step =
      false;               // the chunks end where the file ends (a missing last pad byte allowed)
  bool data_last = false;  // no chunk follows the data
};

// Walks the chunks, each step forward by at least 8 bytes, within the file.
WavHeader ReadWavHeader(std::ifstream& in, uint64_t size) {
  WavHeader h;
  unsigned char head[12];
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(head), 12)) return h;
  h.riff_field = Le32(head + 4);
  for (uint64_t at = 12; at + 8 <= size;) {
    unsigned char chunk[8];
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
    // A chunk is named in printable letters: anything else is not a chunk,
    // and the size before it was wrong.
    bool named = true;
    for (int k = 0; k < 4; ++k) named = named && chunk[k] >= 0x20 && chunk[k] <= 0x7E;
    if (!named) {
      h.ends_in_step = false;
      break;
    }
    const uint32_t length = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !h.fmt && length >= 14) {
      unsigned char f[40] = {};
      in.read(reinterpret_cast<char*>(f), length < sizeof f ? length : sizeof f);
      if (in.gcount() >= 14) {
        h.fmt = true;
        h.fmt_bytes = length;
        h.format = Le16(f);
        h.channels = Le16(f + 2);
        h.rate = Le32(f + 4);
        h.block_align = Le16(f + 12);
        // A 14-byte header has no bit count: the block holds one sample per channel.
        h.bits = length >= 16 ? Le16(f + 14)
                 : h.channels ? static_cast<uint16_t>(h.block_align * 8 / h.channels)
                              : 0;
        if (h.format == kExtensible && length >= 40) h.format = Le16(f + 24);
      }
    } else if (std::memcmp(chunk, "fact", 4) == 0 && !h.fact && length >= 4) {
      unsigned char f[4];
      if (in.read(reinterpret_cast<char*>(f), 4)) {
        h.fact = true;
        h.fact_offset = at + 8;
        h.fact_samples = Le32(f);
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (++h.data_chunks == 1) {
        h.data = true;
        h.data_offset = at + 8;
        h.data_field = length;
        h.data_bytes = size - h.data_offset < length ? size - h.data_offset : length;
      }
    }
    h.data_last = std::memcmp(chunk, "data", 4) == 0;
    const uint64_t next = at + 8 + uint64_t{length} + (length & 1);
    h.ends_in_step = next == size || (next == size + 1 && (length & 1));
    at = next;
  }
  return h;
}

struct Info {
  std::string file;
  bool opened = false;
  std::string error;  // why not, when not opened
  uint32_t format = 0;
  int64_t bytes = -1;  // the whole file, 64-bit
  uint32_t rate = 0;   // WAV files only
  uint32_t channels = 0;
  uint32_t bits = 0;
  double seconds = 0;     // from the header and the whole units
  const char* unit = "";  // "frames", "blocks", "samples"
  uint64_t units = 0;
  std::vector<std::string> problems;
  std::string library;  // what the library cannot do with the file; "" when it reads it
};

void InspectRecord(Info& info) {
  const uint64_t size = static_cast<uint64_t>(info.bytes);
  info.unit = "frames";
  info.units = size / QT_RECORD_FRAME_BYTES;
  info.seconds = static_cast<double>(info.units) * 0.02;
  if (size % QT_RECORD_FRAME_BYTES != 0) {
    info.problems.push_back(std::to_string(size % QT_RECORD_FRAME_BYTES) + " trailing bytes");
  }
  if (size > 0xFFFFFFFFull) {
    info.library =
        "over 4 GiB: the library's reader cannot open it; the conversions say "
        "whether they can take it";
  }
}

void InspectWav(Info& info) {
  const uint64_t size = static_cast<uint64_t>(info.bytes);
  WavHeader h;
  {
    // Closed before the library opens the file (Windows shares it no further).
    std::ifstream in(info.file, std::ios::binary);
    h = ReadWavHeader(in, size);
  }
  if (!h.fmt || !h.data) {
    info.opened = false;
    info.error =
        !h.fmt ? "a WAV file without a \"fmt \" chunk" : "a WAV file without a \"data\" chunk";
    return;
  }
  info.format = h.format;
  info.rate = h.rate;
  info.channels = h.channels;
  info.bits = h.bits;
  if (h.riff_field != size - 8)
    info.problems.push_back("RIFF size " + std::to_string(h.riff_field));
  // Chunks may follow the data; the sizes must still lead to the file's end.
  if (h.data_field > h.data_bytes || (!h.ends_in_step && h.data_last)) {
    info.problems.push_back("data size " + std::to_string(h.data_field));
  } else if (!h.ends_in_step) {
    info.problems.push_back("bytes after the last chunk");
  }
  if (h.data_chunks > 1) {
    info.problems.push_back(std::to_string(h.data_chunks) + " data chunks (the first is read)");
  }
  const uint64_t data = h.data_bytes;
  switch (h.format) {
    case 49: {
      info.unit = "blocks";
      info.units = data / QT_GSM_BLOCK_BYTES;
      info.seconds = static_cast<double>(info.units) * 0.04;
      if (data % QT_GSM_BLOCK_BYTES != 0) {
        info.problems.push_back(std::to_string(data % QT_GSM_BLOCK_BYTES) + " trailing bytes");
      }
      if (h.fact && uint64_t{h.fact_samples} != info.units * 320) {
        info.problems.push_back("sample count " + std::to_string(h.fact_samples));
      }
      if (h.rate != 8000 || h.channels != 1) info.library = "the library reads it as 8 kHz mono";
      break;
    }
    case 1:
    case 3:
    case 6:
    case 7: {
      info.unit = "samples";
      const uint32_t frame = h.block_align ? h.block_align : (h.bits + 7) / 8 * h.channels;
      info.units = frame ? data / frame : 0;
      info.seconds = h.rate ? static_cast<double>(info.units) / h.rate : 0;
      if (frame && data % frame)
        info.problems.push_back(std::to_string(data % frame) + " trailing bytes");
      if (h.format == 3 || h.format == 7) {
        info.library = std::string("the library cannot read ") +
                       (h.format == 3 ? "floating-point" : "mu-law") + " WAV files";
      } else if (h.rate != 8000 || h.channels != 1 || h.bits != (h.format == 1 ? 16 : 8)) {
        info.library = std::string("the library takes every ") +
                       (h.format == 1 ? "PCM WAV file for 8 kHz mono 16-bit"
                                      : "A-law WAV file for 8 kHz mono") +
                       ": it cannot read this one";
      }
      break;
    }
    case 17:
      info.library = "the library reads the bytes of IMA ADPCM but cannot decode them";
      break;
    default:
      info.library = std::string("the library cannot read this format (") + FormatName(h.format) +
                     ", code " + std::to_string(h.format) + ")";
      break;
  }
  if (info.library.empty() && size > 0xFFFFFFFFull)
    info.library = "over 4 GiB: the library cannot read it";
  if (info.library.empty()) {
    // What the library's reader makes of it, for formats it means to read.
    WaveFileInfo w{};
    TakeLibraryReason();
    if (Kv_OpenWaveFile(info.file.c_str(), &w) == 1) {
      CloseReaderFile(w.file);
    } else {
      const std::string why = TakeLibraryReason();
      info.library = "the library's reader cannot open it" + (why.empty() ? "" : ": " + why);
    }
  }
}

Info Inspect(const std::string& path) {
  Info info;
  info.file = path;
  bool bad_input = true;
  info.bytes = FileBytes(path);
  info.error = FileProblem(path, &bad_input);
  if (!info.error.empty()) return info;
  const FileShape shape = ShapeOf(path);
  if (shape.kind == FileShape::kUnread || shape.kind == FileShape::kForeign) {
    info.error = shape.what;
    return info;
  }
  info.opened = true;
  if (shape.kind == FileShape::kRecord) {
    InspectRecord(info);
    return info;
  }
  InspectWav(info);
  return info;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

std::string JsonLine(const Info& i) {
  std::string line = "{\"file\": " + JsonString(i.file);
  if (!i.opened) {
    if (i.bytes >= 0) line += ", \"bytes\": " + std::to_string(i.bytes);
    return line + ", \"error\": " + JsonString(i.error) + "}";
  }
  line += ", \"format\": " + std::to_string(i.format) + ", \"format_name\": \"" +
          FormatName(i.format) + "\", \"bytes\": " + std::to_string(i.bytes);
  if (i.format != 0) {
    line += ", \"rate\": " + std::to_string(i.rate) +
            ", \"channels\": " + std::to_string(i.channels) +
            ", \"bits\": " + std::to_string(i.bits);
  }
  // "seconds" as in calls.jsonl; "duration" for readers of earlier versions.
  line += ", \"seconds\": " + Seconds(i.seconds) + ", \"duration\": " + Seconds(i.seconds);
  if (*i.unit) line += std::string(", \"") + i.unit + "\": " + std::to_string(i.units);
  line += std::string(", \"consistent\": ") + (i.problems.empty() ? "true" : "false") +
          ", \"problems\": [";
  for (size_t k = 0; k < i.problems.size(); ++k)
    line += (k ? ", " : "") + JsonString(i.problems[k]);
  line += "], \"library_reads\": " + std::string(i.library.empty() ? "true" : "false");
  if (!i.library.empty()) line += ", \"library\": " + JsonString(i.library);
  return line + "}";
}

std::string TextLine(const Info& i) {
  std::string line =
      i.file + ": " + FormatName(i.format) + ", " + std::to_string(i.bytes) + " bytes";
  if (i.format != 0 && i.format != 49) {
    line += ", " + std::to_string(i.rate) + " Hz, " + std::to_string(i.channels) +
            (i.channels == 1 ? " channel, " : " channels, ") + std::to_string(i.bits) + " bits";
  }
  line += ", " + Seconds(i.seconds) + " s";
  if (*i.unit) line += ", " + std::to_string(i.units) + " " + i.unit;
  if (i.problems.empty()) {
    line += ", header consistent";
  } else {
    line += ",";
    for (size_t k = 0; k < i.problems.size(); ++k) line += (k ? "; " : " ") + i.problems[k];
  }
  if (!i.library.empty()) line += " (" + i.library + ")";
  return line;
}

int RunInfo(int argc, char** argv) {
  CLI::App app = MakeApp(
      "Shows the format, length and header consistency of record files and WAV files, read "
      "from their own headers, and says what the library cannot read of them.");
  std::vector<std::string> files;
  bool json = false;
  app.add_option("files", files, "record files or WAV files")->required();
  app.add_flag("--json", json,
               "one JSON object per file and line, for files that cannot be "
               "read too (with \"error\")");
  AddCommonOptions(app);
  if (const int code = ParseCommandLine(app, argc, argv); code >= 0) return code;
  KeepLibraryLogForCommand();
  int result = kExitOk;
  for (const std::string& file : files) {
    const Info i = Inspect(file);
    if (!i.opened) {
      result = kExitUsage;
      if (!json) {
        Complain(i.file, i.error);
        continue;
      }
    }
    std::printf("%s\n", json ? JsonLine(i).c_str() : TextLine(i).c_str());
    std::fflush(stdout);
  }
  return result;
}

const Registrar reg{{"info", "show format, length and header consistency of recordings", RunInfo}};

}  // namespace
}  // namespace quelltap::tool
