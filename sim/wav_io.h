// Reading and writing the 8 kHz mono WAV files the simulator plays into lines.
#ifndef QUELLTAP_SIM_WAV_IO_H_
#define QUELLTAP_SIM_WAV_IO_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelltap::simworld {

// A file that cannot be read, or is not 8 kHz mono 16-bit PCM or A-law.
// what() names the file and says what was found.
class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a whole file of at most `max_bytes` into `bytes`; false with the
// reason ("Is a directory", "Permission denied", ...) in `error`.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes,
                   std::string* error);

// Samples of an 8 kHz mono WAV file, 16-bit PCM or A-law (expanded), of at
// most 1 GiB (18 hours).
std::vector<int16_t> ReadLineWav(const std::string& path);
// Writes 8 kHz mono 16-bit PCM; throws WavError when the file cannot be written.
void WriteLineWav(const std::string& path, const std::vector<int16_t>& samples);

// G.711 A-law expansion of one code.
int16_t ExpandAlaw(uint8_t code);

}  // namespace quelltap::simworld

#endif  // QUELLTAP_SIM_WAV_IO_H_
