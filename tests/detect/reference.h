// Literal per-sample forms of the detectors, written step by step from the
// algorithm descriptions (delay lines newest first, sums recomputed, 15-step
// divisions), to check the block forms in src/detect against.
#ifndef QUELLTAP_TESTS_DETECT_REFERENCE_H_
#define QUELLTAP_TESTS_DETECT_REFERENCE_H_

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quelltap::testing {

inline int16_t W16(int32_t v) { return static_cast<int16_t>(v); }

struct LiteralDtmf {
  uint32_t countdown = 100;
  uint8_t candidate = 16;
  uint32_t armed = 1;
  int pos = 0;
  int16_t ring[32] = {};
  int16_t a[8] = {}, b[8] = {};
  int16_t energy[8] = {};
  static constexpr int16_t kCoef[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
  static constexpr uint8_t kCodes[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1},
                                            {1, 2}, {2, 0}, {2, 1}, {2, 2}, {0, 3}, {1, 3},
                                            {2, 3}, {3, 3}, {3, 0}, {3, 2}};

  static int16_t Quotient(int16_t den) {
    int32_t rem = 100, quo = 0;
    for (int i = 0; i < 15; ++i) {
      rem <<= 1;
      quo <<= 1;
      if (W16(rem & 0xFFFF) >= den) {
        rem -= den;
        quo += 1;
      }
    }
    return W16(quo);
  }

  uint8_t Step(int16_t x, uint8_t level, bool shape_tests) {
    ring[pos] = x;
    pos = (pos + 1) % 32;
    int32_t sum = 0;
    for (int16_t r : ring) sum += std::abs(static_cast<int32_t>(r));
    const int16_t m = W16(sum >> 5);
    if (m > 100) x = W16((x * Quotient(m)) >> 15);
    if (countdown != 0) {
      --countdown;
      for (int k = 0; k < 8; ++k) {
        const int16_t nb = W16(((x - a[k]) & ~1) + 2 * ((kCoef[k] * b[k]) >> 15));
        a[k] = b[k];
        b[k] = nb;
      }
      return 0xFF;
    }
    countdown = level;
    for (int k = 0; k < 8; ++k) {
      int16_t s = W16(((a[k] * a[k]) >> 15) + ((b[k] * b[k]) >> 15));
      s = W16(s >> 1);
      const int16_t p = W16((a[k] * b[k]) >> 15);
      energy[k] = W16(2 * (s - ((p * kCoef[k]) >> 15)));
    }
    for (int k = 0; k < 8; ++k) a[k] = b[k] = 0;
    int16_t mx[2], sec[2];
    int idx[2];
    for (int g = 0; g < 2; ++g) {
      const int16_t* e = energy + 4 * g;
      mx[g] = e[0];
      sec[g] = e[0];
      idx[g] = 0;
      for (int k = 1; k <= 3; ++k) {
        if (e[k] > mx[g]) {
          sec[g] = mx[g];
          mx[g] = e[k];
          idx[g] = k;
        } else if (e[k] > sec[g] || k == 1) {
          sec[g] = e[k];
        }
      }
    }
    const int t = level == 100 ? 1000 : 2000;
    const int total = mx[0] + mx[1];
    if (total > t) {
      if (armed != 1) return 0xFF;
    } else {
      if (total <= 400 && armed != 1) armed++;
      return 0xFF;
    }
    if (shape_tests) {
      const int16_t lo = mx[0] < mx[1] ? mx[0] : mx[1];
      const int16_t hi = mx[0] < mx[1] ? mx[1] : mx[0];
      if (!(lo > ((hi * 4259) >> 15))) return 0xFF;
      if (!(sec[0] <= ((mx[0] * 4915) >> 15) && sec[1] <= ((mx[1] * 4915) >> 15))) return 0xFF;
    }
    uint8_t code = 0;
    for (uint8_t c = 0; c < 16; ++c) {
      if (kCodes[c][0] == idx[0] && kCodes[c][1] == idx[1]) code = c;
    }
    if (code == candidate) {
      candidate = 16;
      armed = 0;
      return code;
    }
    candidate = code;
    return 0xFF;
  }
};

struct LiteralFsk {
  uint8_t byte = 0;
  int16_t carrier[7] = {};
  int16_t bp[31] = {};
  int16_t ap[5] = {};  // u(n), u(n-1), u(n-2), s(n-1), s(n-2)
  int16_t lp[15] = {};
  uint8_t seizure = 0, mark = 0, receiving = 0;
  uint32_t last_bit = 0, alternations = 0, marks = 0, since_crossing = 0, countdown = 4;
  uint32_t bit_number = 1, bit_index = 1;
  int16_t previous = 0;
  uint16_t shift = 0;
  int pos = 0;
  int16_t ring[32] = {2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056,
                      2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056,
                      2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056, 2056};
  std::vector<uint32_t> bits;  // every bit taken, for tests

  static constexpr int16_t kBp[31] = {139,   516,   -62,   -396, 150,   -574,  -1563, 666,
                                      2397,  306,   482,   1876, -4287, -8446, 2744,  12394,
                                      2744,  -8446, -4287, 1876, 482,   306,   2397,  666,
                                      -1563, -574,  150,   -396, -62,   516,   139};
  static constexpr int16_t kAp[5] = {5240, 18536, 32767, -18536, -5240};
  static constexpr int16_t kLp[15] = {-1011, -1835, -1948, -201, 3762,  9009,  13544, 15338,
                                      13544, 9009,  3762,  -201, -1948, -1835, -1011};

  void Reset() {
    std::vector<uint32_t> keep;
    keep.swap(bits);
    *this = LiteralFsk{};
    bits.swap(keep);
  }

  // Returns the completed byte or -1.
  int Step(int16_t x) {
    ring[pos] = x;
    pos = (pos + 1) % 32;
    int32_t sum = 0;
    for (int16_t r : ring) sum += std::abs(static_cast<int32_t>(r));
    int16_t m = W16(sum >> 5);
    if (m == 0) m = 1;
    if (m < 2048) {
      const int32_t t = std::abs(static_cast<int32_t>(x)) >> 4;
      int32_t q;
      if (t == 0) {
        q = 0;
      } else if (t >= m) {
        q = 32767;
      } else {
        int32_t rem = t;
        q = 0;
        for (int i = 0; i < 15; ++i) {
          rem <<= 1;
          q <<= 1;
          if (rem >= m) {
            rem -= m;
            q += 1;
          }
        }
      }
      x = x < 0 ? W16(-q) : W16(q);
    }
    for (int k = 30; k > 0; --k) bp[k] = bp[k - 1];
    bp[0] = x;
    int32_t acc = 0;
    for (int k = 0; k < 31; ++k) acc += (kBp[k] * bp[k]) >> 15;
    const int16_t u = W16(acc);
    ap[2] = ap[1];
    ap[1] = ap[0];
    ap[0] = u;
    acc = 0;
    for (int j = 0; j < 5; ++j) acc += (kAp[j] * ap[j]) >> 15;
    const int16_t s = W16(acc);
    ap[4] = ap[3];
    ap[3] = s;
    const int16_t p = W16((s * u) >> 15);
    for (int k = 14; k > 0; --k) lp[k] = lp[k - 1];
    lp[0] = p;
    acc = 0;
    for (int k = 0; k < 15; ++k) acc += (kLp[k] * lp[k]) >> 15;
    const int16_t z = W16(acc);

    for (int k = 6; k > 0; --k) carrier[k] = carrier[k - 1];
    carrier[0] = W16(std::abs(static_cast<int32_t>(z)));
    int32_t csum = 0;
    for (int16_t c : carrier) csum += c;
    if (csum < 140 && receiving) {
      Reset();
      return -1;
    }
    if (((previous * z) >> 15) < 0) {
      since_crossing = 0;
      countdown = 4;
      bit_number = 1;
    }
    since_crossing++;
    countdown--;
    previous = z;
    if (countdown != 0) return -1;
    countdown = 1;
    const int64_t d = 20 * int64_t{bit_number} - 3 * int64_t{since_crossing};
    if (std::llabs(d) > 8) return -1;
    bit_number++;
    countdown = 4;
    const uint32_t bit = z > 0 ? 1 : 0;
    bits.push_back(bit);
    if (!seizure) {
      if (bit != last_bit) {
        last_bit = bit;
        alternations++;
      } else if (alternations >= 150) {
        seizure = 1;
      } else {
        alternations = 0;
      }
      return -1;
    }
    if (!mark) {
      if (bit == 1) {
        marks++;
      } else if (marks >= 50) {
        mark = 1;
      } else {
        marks = 0;
      }
      return -1;
    }
    receiving = 1;
    const uint32_t j = ++bit_index;
    if (j == 1) {
      if (bit == 1) bit_index = 0;
      return -1;
    }
    if (j <= 9) {
      shift = static_cast<uint16_t>((shift + (bit ? 0x200 : 0)) >> 1);
      return -1;
    }
    byte = static_cast<uint8_t>(shift >> 1);
    shift = 0;
    bit_index = 0;
    return byte;
  }
};

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_DETECT_REFERENCE_H_
