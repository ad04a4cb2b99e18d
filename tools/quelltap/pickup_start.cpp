#include "pickup_start.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "quelltap/quelltap.h"

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

constexpr size_t kConfigBytes = 2048;  // what the library reads of the file
constexpr const char* kKey = "record_from_pickup";

// The value after `key` as the library reads it: digits after the next
// "=", past up to 8 blanks, low 8 bits; false when the key or "=" is absent.
bool ValueOf(const std::string& text, const std::string& key, uint32_t* value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t pos = text.find('=', at + key.size());
  if (pos == std::string::npos) return false;
  ++pos;
  if (pos == text.size()) {
    *value = 0xFFu;  // "=" at the very end reads as all ones
    return true;
  }
  for (int blanks = 0; blanks < 8 && pos < text.size() && text[pos] == ' '; ++blanks) ++pos;
  uint32_t n = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    n = n * 10u + static_cast<uint32_t>(text[pos] - '0');
  }
  *value = n & 0xFFu;
  return true;
}

}  // namespace

std::string PickupConfig(const std::string& file, bool* on) {
  std::string text = file.substr(0, kConfigBytes);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const size_t cut = text.find("spec"); cut != std::string::npos) text.resize(cut);
  uint32_t v = 0;
  const bool in_use = ValueOf(text, "use_cfg", &v) && v != 0;
  if (in_use && ValueOf(text, kKey, &v)) {
    *on = v != 0;
    return file;
  }
  *on = true;
  if (in_use) return std::string(kKey) + "=1\n" + file;
  return "use_cfg=1\n" + std::string(kKey) + "=1\n";
}

int32_t StartLibraryFromPickup(bool* on) {
  std::string file;
  if (std::ifstream in("CARD_SET.DAT", std::ios::binary); in) {
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string config = PickupConfig(file, on);
  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  fs::path dir;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100 && !home.empty(); ++attempt) {
    dir = fs::temp_directory_path(ec) /
          ("quelltap-config-" + std::to_string(stamp) + "-" + std::to_string(attempt));
    if (!ec && fs::create_directory(dir, ec)) break;
    dir.clear();
  }
  if (dir.empty()) {
    *on = false;
    return Kv_InitialCard(0, 0, 0);
  }
  {
    std::ofstream out(dir / "CARD_SET.DAT", std::ios::binary);
    out << config;
  }
#if defined(_WIN32)
  // The library loads the chip libraries by name, also from the current
  // folder: loaded here first, they are found while another folder is the
  // current one.
  HMODULE pinned[] = {LoadLibraryA("CH375DLL.DLL"), LoadLibraryA("CH365DLL.DLL")};
#endif
  fs::current_path(dir, ec);
  int32_t result = 0;
  if (ec) {
    *on = false;
    result = Kv_InitialCard(0, 0, 0);
  } else {
    result = Kv_InitialCard(0, 0, 0);
    fs::current_path(home, ec);
  }
  fs::remove_all(dir, ec);
#if defined(_WIN32)
  for (HMODULE m : pinned) {
    if (m != nullptr) FreeLibrary(m);
  }
#endif
  return result;
}

}  // namespace quelltap::tool
