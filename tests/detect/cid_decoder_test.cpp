// Caller-ID decoding and the DTMF / caller-ID exports, on a card the
// fixture places in the CardTable.
#include "detect/cid_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/card.h"
#include "config/settings.h"
#include "detect/detect.h"
#include "quelltap/quelltap.h"
#include "signals.h"

namespace quelltap::detect {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<std::string> parts) {
  std::vector<uint8_t> v;
  for (const std::string& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct FskRow {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t count;  // 0: all bytes
  FskCidStatus status;
  const char *date, *number, *name;
};

// Checks the single and multiple data message layouts, completeness, the
// length limits, parameter selection and the three-parameter limit.
TEST(DecodeFskCid, MessageLayouts) {
  const std::string date = "12250930";
  const std::vector<FskRow> rows = {
      {"single", Bytes({B({0x04, 0x0B}), date, "321", B({0x5A})}), 0, FskCidStatus::kDecoded,
       "12250930", "321", ""},
      {"single, 13 of 14 bytes", Bytes({B({0x04, 0x0B}), date, "321", B({0x5A})}), 13,
       FskCidStatus::kIncomplete, "", "", ""},
      {"single L=8", Bytes({B({0x04, 0x08}), date, B({0})}), 0, FskCidStatus::kDecoded,
       "12250930", "", ""},
      {"single L=39", Bytes({B({0x04, 39}), date, std::string(31, '7'), B({0})}), 0,
       FskCidStatus::kDecoded, "12250930", "7777777777777777777777777777777", ""},
      {"single L=40", Bytes({B({0x04, 40}), date, std::string(32, '7'), B({0})}), 0,
       FskCidStatus::kDecoded, "12250930", "", ""},
      {"multiple", Bytes({B({0x80, 0x13, 1, 8}), date, B({2, 3}), "321", B({7, 2}), "AB", B({0})}),
       0, FskCidStatus::kDecoded, "12250930", "321", "AB"},
      {"multiple, no name, junk after",
       Bytes({B({0x80, 0x0F, 1, 8}), date, B({2, 3}), "321", B({0x07, 0x05}), "XYZWV"}), 0,
       FskCidStatus::kDecoded, "12250930", "321", ""},
      {"multiple, type 4 skipped",
       Bytes({B({0x80, 0x12, 4, 1}), "O", B({2, 3}), "321", B({7, 2}), "AB", B({1, 4}), "0101",
              B({0})}),
       0, FskCidStatus::kDecoded, "", "321", "AB"},  // the date is a fourth parameter
      {"multiple, types 2 and 3",
       Bytes({B({0x80, 0x0A, 2, 3}), "321", B({3, 3}), "654", B({0})}), 0,
       FskCidStatus::kDecoded, "", "321654", ""},
      {"multiple, 32 bytes add nothing",
       Bytes({B({0x80, 0x27, 2, 32}), std::string(32, '9'), B({7, 3}), "BOB", B({0})}), 0,
       FskCidStatus::kDecoded, "", "", "BOB"},
      {"multiple, fourth parameter ignored",
       Bytes({B({0x80, 0x0C, 7, 1}), "A", B({7, 1}), "B", B({7, 1}), "C", B({7, 1}), "D",
              B({0})}),
       0, FskCidStatus::kDecoded, "", "", "ABC"},
      {"multiple, parameter after the body ignored",
       Bytes({B({0x80, 0x03, 7, 1}), "A", B({7, 1}), "B", B({0})}), 0, FskCidStatus::kDecoded,
       "", "", "A"},
      {"bad type, 3 bytes", Bytes({B({0x55, 0x00, 0x00})}), 0, FskCidStatus::kBadType, "", "",
       ""},
      {"bad type, 2 bytes", Bytes({B({0x55, 0x00})}), 0, FskCidStatus::kIncomplete, "", "", ""},
  };
  for (const FskRow& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t buf[kCidBufferBytes] = {};
    std::memcpy(buf, r.bytes.data(), r.bytes.size());
    CidText text;
    const uint32_t count = r.count ? r.count : static_cast<uint32_t>(r.bytes.size());
    ASSERT_EQ(DecodeFskCid(buf, count, &text), r.status);
    EXPECT_STREQ(text.date, r.date);
    EXPECT_STREQ(text.number, r.number);
    EXPECT_STREQ(text.name, r.name);
  }
}

// Checks the caller number sent as DTMF, with and without markers.
TEST(DecodeDtmfNumber, Markers) {
  struct {
    std::vector<uint8_t> codes;
    const char* number;
  } const rows[] = {
      {{13, 1, 2, 3, 12}, "123"},     // D 1 2 3 C
      {{1, 2, 3, 15}, "123"},         // 1 2 3 #
      {{10, 1, 2, 3, 15}, "123"},     // A 1 2 3 #
      {{10, 1, 2, 3}, "123"},         // A 1 2 3
      {{1, 2, 3}, "123"},             // no marker
      {{1, 10, 2, 3}, "23"},          // one code before, fewer than half of 4
      {{1, 2, 10, 3}, "12"},          // two before: half of 4
      {{10, 1, 2, 11, 3, 4, 12}, "12"},
      {{14, 15}, ""},
      {{0, 9, 0}, "090"},
  };
  for (const auto& r : rows) {
    char number[kCidNumberMax + 1];
    std::memset(number, 'x', sizeof number);
    DecodeDtmfNumber(r.codes.data(), static_cast<uint32_t>(r.codes.size()), number);
    EXPECT_STREQ(number, r.number);
  }
}

constexpr uint32_t kDevice = 0x5000;
constexpr size_t kSlot = 3;

// A card in the table for the exports: one slot holding kDevice, freed after.
class DetectExports : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetToDefaults();
    CardRecord& c = g_card_table[kSlot];
    for (uint32_t i = 0; i < kMaxLines; ++i) {
      LineRecord& l = c.line[i];
      l.dtmf_digit_count = 0;
      l.dtmf_read_index = 0;
      l.cid_byte_count = 0;
      l.blocks_since_digit = 0;
      l.cid_rearm_countdown = 0;
      for (auto& b : l.cid_bytes) b = 0;
      for (auto& d : l.dtmf_digits) d = 0;
      l.fsk.Reset();
    }
    c.line_count = 4;
    c.DeviceHandle.store(kDevice);
  }
  void TearDown() override {
    g_card_table[kSlot].DeviceHandle.store(kFreeSlot);
    g_card_table[kSlot].line_count = 0;
    config::ResetToDefaults();
  }
  static LineRecord& Line(uint32_t i) { return g_card_table[kSlot].line[i]; }
  static void PutDigits(LineRecord& l, std::initializer_list<uint8_t> codes) {
    uint16_t n = l.dtmf_digit_count;
    for (uint8_t c : codes) l.dtmf_digits[n++] = c;
    l.dtmf_digit_count = n;
  }
  static void PutCid(LineRecord& l, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) l.cid_bytes[i] = bytes[i];
    l.cid_byte_count = static_cast<uint16_t>(bytes.size());
  }
  struct Out {
    char date[200], number[600], name[200];
    Out() {
      std::memset(date, 0x5A, sizeof date);
      std::memset(number, 0x5A, sizeof number);
      std::memset(name, 0x5A, sizeof name);
    }
    int32_t Get(uint32_t device, uint32_t line) {
      return Kv_GetCidStr(device, line, date, number, name);
    }
    // Nothing past the stated maximum, and a terminator within it.
    void ExpectBounded() const {
      EXPECT_LE(strnlen(date, 94), 93u);
      EXPECT_LE(strnlen(name, 94), 93u);
      EXPECT_LE(strnlen(number, 513), 512u);
      for (size_t i = 94; i < sizeof date; ++i) ASSERT_EQ(date[i], 0x5A) << i;
      for (size_t i = 94; i < sizeof name; ++i) ASSERT_EQ(name[i], 0x5A) << i;
      for (size_t i = 513; i < sizeof number; ++i) ASSERT_EQ(number[i], 0x5A) << i;
    }
    bool Untouched() const { return date[0] == 0x5A && number[0] == 0x5A && name[0] == 0x5A; }
  };
};

// Checks digit hand-out: 1, 11, 15 give 1, 255 (B consumed), 15, then 255.
TEST_F(DetectExports, GetDtmfStrHandsOutDigits) {
  PutDigits(Line(1), {1, 11, 15});
  const uint32_t expect[] = {1, 255, 15, 255, 255};
  for (uint32_t e : expect) EXPECT_EQ(Kv_GetDtmfStr(kDevice, 1), e);
  EXPECT_EQ(Line(1).dtmf_read_index, 3);
  // Global addressing: slot 3 is the only card, so global line 1 is local 1.
  Kv_ReadyReceiveDtmf(0, 1);
  EXPECT_EQ(Line(1).dtmf_read_index, 0);
  PutDigits(Line(1), {14, 0});
  EXPECT_EQ(Kv_GetDtmfStr(0, 1), 14u);
  EXPECT_EQ(Kv_GetDtmfStr(0, 1), 0u);
}

// Checks that after the count is cleared with read index 1 the first code
// stored is never handed out and the second one is.
TEST_F(DetectExports, ClearedCountSkipsFirstNewDigit) {
  LineRecord& l = Line(0);
  PutDigits(l, {7, 8});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 7u);
  l.dtmf_digit_count = 0;  // line analysis: lone digit on an idle line
  PutDigits(l, {3});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 255u);
  PutDigits(l, {4});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 4u);
}

// Checks the neutral values and that nothing changes for a card or line
// that is not found, and that null buffers return 0 and change nothing.
TEST_F(DetectExports, NotFoundAndNullBuffers) {
  LineRecord& l = Line(2);
  PutDigits(l, {5, 6});
  const std::vector<uint8_t> msg = Bytes({B({0x04, 0x0B}), "12250930", "321", B({0})});
  PutCid(l, msg);
  const uint32_t requests = l.fsk.reset_requests;
  struct {
    uint32_t device, line;
  } const missing[] = {{0x9999, 2}, {kDevice, 16}, {kDevice, 0xFFFFFFFF}, {0, 99}, {kFreeSlot, 2}};
  for (const auto& m : missing) {
    SCOPED_TRACE(m.line);
    EXPECT_EQ(Kv_GetDtmfStr(m.device, m.line), 255u);
    Out out;
    EXPECT_EQ(out.Get(m.device, m.line), 0);
    EXPECT_TRUE(out.Untouched());
    Kv_ReadyReceiveDtmf(m.device, m.line);
    Kv_ReadyReceiveCid(m.device, m.line);
    Kv_InitCidBuf(m.device, m.line);
  }
  char buf[600];
  EXPECT_EQ(Kv_GetCidStr(kDevice, 2, nullptr, buf, buf + 200), 0);
  EXPECT_EQ(Kv_GetCidStr(kDevice, 2, buf, nullptr, buf + 200), 0);
  EXPECT_EQ(Kv_GetCidStr(kDevice, 2, buf, buf + 100, nullptr), 0);
  EXPECT_EQ(l.dtmf_digit_count, 2);
  EXPECT_EQ(l.cid_byte_count, msg.size());
  EXPECT_EQ(l.fsk.reset_requests, requests);
}

// Checks a decode: fields returned, bytes emptied, demodulator reset asked
// for, hold-off loaded from cid_rcv_time_interval; then nothing is left.
TEST_F(DetectExports, GetCidStrDecodesAndRearms) {
  config::g_settings.cid_rcv_time_interval = 7;
  LineRecord& l = Line(3);
  PutCid(l, quelltap::testing::MultipleDataMessage({"01020304", "5550100", "ANNE"}));
  const uint32_t requests = l.fsk.reset_requests;
  Out out;
  ASSERT_EQ(out.Get(kDevice, 3), 1);
  EXPECT_STREQ(out.date, "01020304");
  EXPECT_STREQ(out.number, "5550100");
  EXPECT_STREQ(out.name, "ANNE");
  EXPECT_EQ(l.cid_byte_count, 0);
  EXPECT_NE(l.fsk.reset_requests, requests);
  EXPECT_EQ(l.cid_rearm_countdown, 7);
  Out again;
  EXPECT_EQ(again.Get(kDevice, 3), 0);
  EXPECT_TRUE(again.Untouched());
}

// Checks a first byte that is no message type: with 3 bytes the buffer is
// emptied and the demodulator reset, with 2 nothing happens.
TEST_F(DetectExports, BadFirstByteEmptiesBuffer) {
  LineRecord& l = Line(0);
  PutCid(l, {0x55, 0x01});
  Out out;
  EXPECT_EQ(out.Get(kDevice, 0), 0);
  EXPECT_EQ(l.cid_byte_count, 2);
  PutCid(l, {0x55, 0x01, 0x02});
  const uint32_t requests = l.fsk.reset_requests;
  EXPECT_EQ(out.Get(kDevice, 0), 0);
  EXPECT_EQ(l.cid_byte_count, 0);
  EXPECT_NE(l.fsk.reset_requests, requests);
  EXPECT_TRUE(out.Untouched());
}

// Checks the DTMF caller number: not before 26 quiet blocks nor with fewer
// than 2 digits; then decoded, digit count and block count cleared, read
// index kept.
TEST_F(DetectExports, DtmfCallerNumber) {
  LineRecord& l = Line(1);
  PutDigits(l, {13, 1, 2, 3, 12});
  l.dtmf_read_index = 2;
  l.blocks_since_digit = 25;
  Out out;
  EXPECT_EQ(out.Get(kDevice, 1), 0);
  EXPECT_TRUE(out.Untouched());
  l.blocks_since_digit = 26;
  ASSERT_EQ(out.Get(kDevice, 1), 1);
  EXPECT_STREQ(out.number, "123");
  EXPECT_STREQ(out.date, "");
  EXPECT_STREQ(out.name, "");
  EXPECT_EQ(l.dtmf_digit_count, 0);
  EXPECT_EQ(l.blocks_since_digit, 0u);
  EXPECT_EQ(l.dtmf_read_index, 2);
  PutDigits(l, {4});
  l.blocks_since_digit = 100;
  EXPECT_EQ(out.Get(kDevice, 1), 0);  // one digit only
  // An incomplete FSK message does not block the DTMF number.
  PutDigits(l, {5});
  PutCid(l, {0x04, 0x20, '1'});
  ASSERT_EQ(out.Get(kDevice, 1), 1);
  EXPECT_STREQ(out.number, "45");
}

// Checks caller numbers sent as DTMF by spandsp's generator while on-hook
// (DTMF gain code 3: / 4), detected, stored and decoded by Kv_GetCidStr.
TEST_F(DetectExports, DtmfCallerNumberFromSignal) {
  struct {
    const char* keys;
    const char* number;
  } const cases[] = {{"D5551234C", "5551234"}, {"A5551234#", "5551234"}, {"5551234", "5551234"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    LineRecord& l = Line(1);
    l.dtmf.Reset(1, kDevice);
    l.hook_history = 0xFFFFFFFF;
    l.dtmf_digit_count = 0;
    std::vector<int16_t> s(800, 0);
    const std::vector<int16_t> keys = quelltap::testing::DtmfKeys(c.keys, -10, 60, 60);
    s.insert(s.end(), keys.begin(), keys.end());
    int16_t block[160];
    for (size_t pos = 0; pos + 160 <= s.size() + 159; pos += 160) {
      for (size_t i = 0; i < 160; ++i) block[i] = pos + i < s.size() ? s[pos + i] >> 2 : 0;
      const uint8_t code = DetectDtmfBlock(g_card_table[kSlot], 1, block, 160);
      if (code != kNoDigit) PutDigits(l, {code});
    }
    ASSERT_EQ(l.dtmf_digit_count, std::strlen(c.keys));
    l.blocks_since_digit = 26;
    Out out;
    ASSERT_EQ(out.Get(kDevice, 1), 1);
    EXPECT_STREQ(out.number, c.number);
    EXPECT_STREQ(out.date, "");
    EXPECT_STREQ(out.name, "");
  }
}

// Checks that whatever the buffers and counts hold, nothing is written past
// the stated maxima (94 / 513 / 94 bytes) and nothing read past the line's
// buffers (the sanitizer builds watch the reads).
TEST_F(DetectExports, HostileBuffersStayBounded) {
  LineRecord& l = Line(0);
  struct {
    const char* what;
    std::vector<uint8_t> head;
    uint8_t fill;
    uint16_t count;
  } const cases[] = {
      {"multiple, all numbers", {0x80, 0xFF}, 0x02, 0xFFFF},  // type 2, length 2, ...
      {"multiple, 31-byte names", {0x80, 0xFF, 7, 31}, 0x1F, 600},
      {"single, 31 digits", {0x04, 39}, 0xFF, 513},
      {"single, L=0", {0x04, 0}, 0x33, 3},
      {"single, L=255", {0x04, 0xFF}, 0x00, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& b : l.cid_bytes) b = c.fill;
    for (size_t i = 0; i < c.head.size(); ++i) l.cid_bytes[i] = c.head[i];
    l.cid_byte_count = c.count;
    Out out;
    EXPECT_EQ(out.Get(kDevice, 0), 1);
    out.ExpectBounded();
  }
  // 31-byte names three times: the name reaches its maximum of 93.
  for (size_t i = 0; i < 3; ++i) {
    l.cid_bytes[2 + 33 * i] = 7;
    l.cid_bytes[3 + 33 * i] = 31;
    for (size_t j = 0; j < 31; ++j) l.cid_bytes[4 + 33 * i + j] = 'N';
  }
  l.cid_bytes[0] = 0x80;
  l.cid_bytes[1] = 99;
  l.cid_byte_count = 102;
  Out names;
  ASSERT_EQ(names.Get(kDevice, 0), 1);
  EXPECT_EQ(std::string(names.name), std::string(93, 'N'));
  names.ExpectBounded();

  // A digit count beyond the buffer: 512 digits at most.
  for (auto& d : l.dtmf_digits) d = 9;
  l.dtmf_digit_count = 0xFFFF;
  l.dtmf_read_index = 0xFFFF;
  l.blocks_since_digit = 1000;
  l.cid_byte_count = 0;
  Out digits;
  ASSERT_EQ(digits.Get(kDevice, 0), 1);
  EXPECT_EQ(std::string(digits.number), std::string(512, '9'));
  digits.ExpectBounded();
  l.dtmf_digit_count = 0xFFFF;
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 255u);
}

// Checks that bytes demodulated before a reset was asked for are not stored
// after it (they would head the next message), and that storing resumes
// once the next block has applied the reset.
TEST_F(DetectExports, BytesOfDiscardedTransmissionAreDropped) {
  LineRecord& l = Line(2);
  const uint8_t head[] = {0x80, 0x18, 0x01};
  Kv_ReadyReceiveCid(kDevice, 2);  // between the block's demodulation and storage
  StoreCidBytes(l, head, 3);
  EXPECT_EQ(l.cid_byte_count, 0);
  const int16_t silence[160] = {};
  uint8_t bytes[FskMaxBytes(160)];
  EXPECT_EQ(DemodulateFskBlock(g_card_table[kSlot], 2, silence, 160, bytes), 0u);
  StoreCidBytes(l, head, 3);
  EXPECT_EQ(l.cid_byte_count, 3);
}

// Checks the hand-over between an acquisition-like thread demodulating and
// storing caller-ID bytes and an application thread decoding and re-arming:
// every decode is one of the messages sent (run under ThreadSanitizer).
TEST_F(DetectExports, DecodeWhileReceiving) {
  LineRecord& l = Line(2);
  const quelltap::testing::CidFields f{"11112222", "5551234", "ZED"};
  const std::vector<int16_t> s =
      quelltap::testing::AdsiSignal(quelltap::testing::MultipleDataMessage(f), {});
  std::atomic<bool> done{false};
  std::thread acquisition([&] {
    uint8_t bytes[FskMaxBytes(160)];
    for (int round = 0; round < 6; ++round) {
      for (size_t pos = 0; pos + 160 <= s.size(); pos += 160) {
        const uint32_t n = DemodulateFskBlock(g_card_table[kSlot], 2, &s[pos], 160, bytes);
        StoreCidBytes(l, bytes, n);
      }
    }
    done = true;
  });
  for (int spins = 0; spins < 2000000 && !done; ++spins) {
    Out out;
    if (out.Get(kDevice, 2) == 1) {
      EXPECT_EQ(std::string(out.number), f.number);
    }
    if (spins % 1000 == 0) Kv_ReadyReceiveCid(kDevice, 2);
  }
  acquisition.join();
  // Settled: a pending reset applies at the next block, then one clean pass.
  Kv_ReadyReceiveCid(kDevice, 2);
  uint8_t bytes[FskMaxBytes(160)];
  for (size_t pos = 0; pos + 160 <= s.size(); pos += 160) {
    StoreCidBytes(l, bytes, DemodulateFskBlock(g_card_table[kSlot], 2, &s[pos], 160, bytes));
  }
  Out last;
  ASSERT_EQ(last.Get(kDevice, 2), 1);
  EXPECT_EQ(std::string(last.number), f.number);
  EXPECT_EQ(std::string(last.name), f.name);
}

}  // namespace
}  // namespace quelltap::detect
