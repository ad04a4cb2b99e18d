// Caller-ID decoding and the DTMF / caller-ID exports, on a card the
// fixture places in the CardTable.
#include "detect/cid_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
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
      {"single L=8", Bytes({B({0x04, 0x08}), date, B({0})}), 0, FskCidStatus::kDecoded, "12250930",
       "", ""},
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
      {"multiple, types 2 and 3", Bytes({B({0x80, 0x0A, 2, 3}), "321", B({3, 3}), "654", B({0})}),
       0, FskCidStatus::kDecoded, "", "321654", ""},
      {"multiple, 32 bytes add nothing",
       Bytes({B({0x80, 0x27, 2, 32}), std::string(32, '9'), B({7, 3}), "BOB", B({0})}), 0,
       FskCidStatus::kDecoded, "", "", "BOB"},
      {"multiple, fourth parameter ignored",
       Bytes({B({0x80, 0x0C, 7, 1}), "A", B({7, 1}), "B", B({7, 1}), "C", B({7, 1}), "D", B({0})}),
       0, FskCidStatus::kDecoded, "", "", "ABC"},
      {"multiple, parameter after the body ignored",
       Bytes({B({0x80, 0x03, 7, 1}), "A", B({7, 1}), "B", B({0})}), 0, FskCidStatus::kDecoded, "",
       "", "A"},
      {"bad type, 3 bytes", Bytes({B({0x55, 0x00, 0x00})}), 0, FskCidStatus::kBadType, "", "", ""},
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

// The message with its checksum appended.
std::vector<uint8_t> Summed(std::vector<uint8_t> m) {
  uint8_t sum = 0;
  for (uint8_t b : m) sum = static_cast<uint8_t>(sum + b);
  m.push_back(static_cast<uint8_t>(-sum));
  return m;
}

CidText Decoded(const std::vector<uint8_t>& bytes, CidRules rules, FskCidStatus expect) {
  uint8_t buf[kCidBufferBytes] = {};
  std::memcpy(buf, bytes.data(), bytes.size());
  CidText text;
  EXPECT_EQ(DecodeFskCid(buf, static_cast<uint32_t>(bytes.size()), &text, rules), expect);
  return text;
}

// Checks that a NUL byte ends only the data of its own parameter: the next
// parameters are appended after the text, under both rule sets.
TEST(DecodeFskCid, NulEndsOnlyItsParameter) {
  std::vector<uint8_t> m = Bytes({B({0x80, 0, 2, 3}), "12", B({0, 3, 2}), "34",
                                  B({7, 3, 'A', 0, 'Z', 7, 2}), "BC", B({1, 2}), "09"});
  m[1] = static_cast<uint8_t>(m.size() - 2);
  m = Summed(m);
  for (CidRules rules : {CidRules::kClassic, CidRules::kStandard}) {
    const CidText t = Decoded(m, rules, FskCidStatus::kDecoded);
    EXPECT_STREQ(t.number, "1234");
    EXPECT_STREQ(t.name, rules == CidRules::kClassic ? "A" : "ABC");  // classic: 3 parameters
    EXPECT_STREQ(t.date, rules == CidRules::kClassic ? "" : "09");
  }
  const CidText single = Decoded(Summed(Bytes({B({0x04, 0x0B, '1', '2', 0}), "45678", "321"})),
                                 CidRules::kClassic, FskCidStatus::kDecoded);
  EXPECT_STREQ(single.date, "12");
  EXPECT_STREQ(single.number, "321");
}

// Checks the standards' rules: checksum verified, every parameter of the
// body decoded whatever comes before it, 32 to 93 characters taken, and a
// parameter that does not fit, or that runs into the checksum, adds nothing.
TEST(DecodeFskCid, StandardRules) {
  const std::string date = "12250930";
  const std::string name50(50, 'N');
  const std::string name45(45, 'M');
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;  // length and checksum filled in
    FskCidStatus status;
    std::string date, number, name;
  };
  const std::vector<Row> rows = {
      {"call type first",
       Bytes({B({0x80, 0, 0x11, 1, 1, 1, 8}), date, B({2, 3}), "321", B({7, 3}), "ANN"}),
       FskCidStatus::kDecoded, "12250930", "321", "ANN"},
      {"unknown parameters between",
       Bytes({B({0x80, 0, 1, 8}), date, B({0x42, 3}), "xyz", B({2, 3}), "321", B({0xE0, 0}),
              B({4, 1}), "O", B({7, 3}), "ANN", B({0x99, 1}), "q"}),
       FskCidStatus::kDecoded, "12250930", "321", "ANN"},
      {"50-character name", Bytes({B({0x80, 0, 7, 50}), name50}), FskCidStatus::kDecoded, "", "",
       name50},
      {"second name does not fit", Bytes({B({0x80, 0, 7, 50}), name50, B({7, 45}), name45}),
       FskCidStatus::kDecoded, "", "", name50},
      {"43 more fit", Bytes({B({0x80, 0, 7, 50}), name50, B({7, 43}), name45.substr(0, 43)}),
       FskCidStatus::kDecoded, "", "", name50 + name45.substr(0, 43)},
      {"runs into the checksum", Bytes({B({0x80, 0, 2, 3}), "321", B({7, 5}), "AB"}),
       FskCidStatus::kDecoded, "", "321", ""},
      {"lone type byte at the end", Bytes({B({0x80, 0, 2, 3}), "321", B({7})}),
       FskCidStatus::kDecoded, "", "321", ""},
      {"single, 40 digits", Bytes({B({0x04, 0}), date, std::string(40, '7')}),
       FskCidStatus::kDecoded, "12250930", "7777777777777777777777777777777777777777", ""},
      {"single, short date", Bytes({B({0x04, 0}), "1225"}), FskCidStatus::kDecoded, "1225", "", ""},
  };
  for (Row r : rows) {
    SCOPED_TRACE(r.what);
    r.bytes[1] = static_cast<uint8_t>(r.bytes.size() - 2);
    r.bytes = Summed(r.bytes);
    const CidText t = Decoded(r.bytes, CidRules::kStandard, r.status);
    EXPECT_EQ(t.date, r.date);
    EXPECT_EQ(t.number, r.number);
    EXPECT_EQ(t.name, r.name);
    // Any single flipped bit of the checksum is caught.
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> bad = r.bytes;
      bad.back() ^= static_cast<uint8_t>(1u << bit);
      Decoded(bad, CidRules::kStandard, FskCidStatus::kBadChecksum);
    }
  }
  // The classic rules take no notice of the checksum.
  std::vector<uint8_t> bad = Summed(Bytes({B({0x80, 5, 2, 3}), "321"}));
  bad.back() ^= 0x10;
  EXPECT_STREQ(Decoded(bad, CidRules::kClassic, FskCidStatus::kDecoded).number, "321");
}

// Checks the caller number sent as DTMF, with and without markers.
TEST(DecodeDtmfNumber, Markers) {
  struct {
    std::vector<uint8_t> codes;
    const char* number;
  } const rows[] = {
      {{13, 1, 2, 3, 12}, "123"},  // D 1 2 3 C
      {{1, 2, 3, 15}, "123"},      // 1 2 3 #
      {{10, 1, 2, 3, 15}, "123"},  // A 1 2 3 #
      {{10, 1, 2, 3}, "123"},      // A 1 2 3
      {{1, 2, 3}, "123"},          // no marker
      {{1, 10, 2, 3}, "23"},       // one code before, fewer than half of 4
      {{1, 2, 10, 3}, "12"},       // two before: half of 4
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

// Checks that after the count is cleared with read index 1 reading starts
// again at the first code stored after the clear, whoever cleared.
TEST_F(DetectExports, ClearedCountRestartsReading) {
  LineRecord& l = Line(0);
  PutDigits(l, {7, 8});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 7u);
  l.dtmf_digit_count = 0;  // line analysis: lone digit on an idle line
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 255u);
  PutDigits(l, {3});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 3u);
  PutDigits(l, {4});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 4u);
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 255u);

  // The line analysis' compare-and-clear of a lone digit, then an empty
  // buffer cleared again: still nothing lost, nothing twice.
  uint16_t one = 2;
  ASSERT_TRUE(l.dtmf_digit_count.compare_exchange_strong(one, 0));
  l.dtmf_digit_count = 0;
  PutDigits(l, {5, 6});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 5u);
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 6u);
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 0), 255u);
}

// Checks the sequence of a DTMF caller number read as keys first: keys 12
// read, Kv_GetCidStr takes 12 as the number, then keys 3456 read in full.
TEST_F(DetectExports, DigitsAfterCallerNumberAreAllRead) {
  LineRecord& l = Line(1);
  PutDigits(l, {1, 2});
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 1), 1u);
  EXPECT_EQ(Kv_GetDtmfStr(kDevice, 1), 2u);
  l.blocks_since_digit = 30;
  Out out;
  ASSERT_EQ(out.Get(kDevice, 1), 1);
  EXPECT_STREQ(out.number, "12");
  PutDigits(l, {3, 4, 5, 6});
  std::string got;
  for (uint32_t d; (d = Kv_GetDtmfStr(kDevice, 1)) != 255 && got.size() < 10;) {
    got += static_cast<char>('0' + d);
  }
  EXPECT_EQ(got, "3456");
}

// Checks clears against reads and appends on three threads: every code
// handed out is the one stored at its place, none twice, and every code
// stored after the last clear is handed out (run under ThreadSanitizer).
TEST_F(DetectExports, ClearsAgainstReadsLoseNothingAfterTheLastClear) {
  LineRecord& l = Line(2);
  constexpr int kRounds = 3000;
  struct Stored {
    DigitSlot slot;
    uint8_t code;
  };
  std::vector<Stored> stored;
  std::vector<Stored> taken[2];
  std::atomic<bool> appending{true};
  std::atomic<int> appended{0};
  std::atomic<int> cleared{0};
  // The two pace each other loosely, so that clears fall among appends.
  std::thread appender([&] {
    for (int i = 0; i < kRounds * 4; ++i) {
      const auto code = static_cast<uint8_t>(i % 16);
      DigitSlot slot;
      if (AppendDigit(l, code, &slot)) stored.push_back({slot, code});
      appended = i + 1;
      while (cleared.load() + 2 < i / 4) std::this_thread::yield();
    }
    appending = false;
  });
  std::thread clearer([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (appended.load() < 4 * i) std::this_thread::yield();
      if (i % 2 == 0) {
        l.dtmf_digit_count.store(0, std::memory_order_release);
      } else {
        Kv_ReadyReceiveDtmf(kDevice, 2);
      }
      cleared = i + 1;
    }
  });
  auto reader = [&](std::vector<Stored>& out) {
    Stored t;
    while (appending.load() || cleared.load() < kRounds) {
      if (TakeDigit(l, &t.code, &t.slot)) out.push_back(t);
    }
  };
  std::thread reader0(reader, std::ref(taken[0]));
  std::thread reader1(reader, std::ref(taken[1]));
  appender.join();
  clearer.join();
  reader0.join();
  reader1.join();
  // What is left: the rest of the last generation.
  for (Stored t; TakeDigit(l, &t.code, &t.slot);) taken[0].push_back(t);

  auto key = [](const DigitSlot& s) { return (uint32_t{s.generation} << 16) | s.index; };
  std::map<uint32_t, uint8_t> codes;
  for (const Stored& s : stored) ASSERT_TRUE(codes.emplace(key(s.slot), s.code).second);
  std::map<uint32_t, int> handed;
  for (const auto& list : taken) {
    for (const Stored& t : list) {
      const auto it = codes.find(key(t.slot));
      ASSERT_NE(it, codes.end()) << "never stored: " << t.slot.generation << "/" << t.slot.index;
      EXPECT_EQ(it->second, t.code);
      EXPECT_EQ(++handed[key(t.slot)], 1) << "twice: " << t.slot.generation << "/" << t.slot.index;
    }
  }
  const uint16_t last = DigitGeneration(l.dtmf_digit_count.Word(std::memory_order_acquire));
  size_t in_last = 0;
  for (const Stored& s : stored) {
    if (s.slot.generation != last) continue;
    ++in_last;
    EXPECT_EQ(handed.count(key(s.slot)), 1u) << "lost: " << s.slot.index;
  }
  EXPECT_EQ(in_last, l.dtmf_digit_count.load());
}

// Checks malformed and truncated messages received after a complete one
// (whose bytes stay in the buffer above the new count): no output byte
// comes from at or above the count, so nothing of the earlier caller shows,
// and nothing is written past 94 / 513 / 94 bytes; under both rule sets.
TEST_F(DetectExports, MalformedAfterCompleteShowsNothingOfTheEarlier) {
  const std::vector<uint8_t> earlier = quelltap::testing::MultipleDataMessage(
      std::vector<quelltap::testing::CidParameter>{{1, "12250930"},
                                                   {2, "5550100"},
                                                   {7, "PREVIOUS CALLER NAME"},
                                                   {7, std::string(31, 'Q')},
                                                   {2, std::string(31, '8')}});
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;  // the checksum is appended
    uint32_t count;              // 0: all bytes
    int32_t result;              // of Kv_GetCidStr
    // Classic rules; '~' stands for the checksum byte.
    const char *date, *number, *name;
  };
  const std::vector<Row> rows = {
      {"name past the count", {0x80, 0x02, 7, 0x1F}, 0, 1, "", "", "~"},
      {"single, no body", {0x04, 0x00}, 0, 1, "~", "", ""},
      {"single, 3-byte date", {0x04, 0x03, '1', '2', '3'}, 0, 1, "123~", "", ""},
      {"date parameter cut", {0x80, 0x03, 1, 8, '0'}, 0, 1, "0~", "", ""},
      {"number past the count", {0x80, 0x04, 2, 0x1F, '5', '5'}, 0, 1, "", "55~", ""},
      {"second parameter past", {0x80, 0x06, 2, 2, '7', '7', 7, 0x1F}, 0, 1, "", "77", "~"},
      {"length is the checksum", {0x80, 0x01, 7}, 0, 1, "", "", ""},
      {"three parameters, last past",
       {0x80, 0x08, 2, 1, '1', 2, 1, '2', 2, 0x1E},
       0,
       1,
       "",
       "12~",
       ""},
      {"body only", {0x80, 0x00}, 0, 1, "", "", ""},
      {"truncated multiple", {0x80, 0x13, 1, 8, '1', '2'}, 6, 0, "", "", ""},
      {"truncated single", {0x04, 0x0B, '1', '2', '2', '5'}, 5, 0, "", "", ""},
      {"type byte only", {0x80}, 1, 0, "", "", ""},
      {"type and length only", {0x04, 0x08}, 2, 0, "", "", ""},
  };
  LineRecord& l = Line(0);
  for (const bool standard : {false, true}) {
    config::g_settings.cid_standard_mode = standard ? 1 : 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (standard ? ", standard" : ", classic"));
      const std::vector<uint8_t> msg = Summed(r.bytes);
      const uint32_t count = r.count != 0 ? r.count : static_cast<uint32_t>(msg.size());
      const std::set<char> received(msg.begin(), msg.begin() + count);
      auto expected = [&](const char* text) {
        std::string e = text;
        for (char& c : e) {
          if (c == '~') c = static_cast<char>(msg.back());
        }
        return e;
      };
      Out first, fresh;
      // After the complete message...
      PutCid(l, earlier);
      ASSERT_EQ(first.Get(kDevice, 0), 1);
      ASSERT_EQ(std::string(first.name).substr(0, 20), "PREVIOUS CALLER NAME");
      for (size_t i = 0; i < count; ++i) l.cid_bytes[i] = msg[i];
      l.cid_byte_count = static_cast<uint16_t>(count);
      Out out;
      ASSERT_EQ(out.Get(kDevice, 0), r.result);
      if (r.result == 0) {
        EXPECT_TRUE(out.Untouched());
        continue;
      }
      out.ExpectBounded();
      for (const char* text : {out.date, out.number, out.name}) {
        for (const char* c = text; *c != '\0'; ++c) {
          EXPECT_TRUE(received.count(*c)) << "byte 0x" << std::hex << (*c & 0xFF) << " in " << text;
        }
      }
      if (!standard) {
        EXPECT_EQ(std::string(out.date), expected(r.date));
        EXPECT_EQ(std::string(out.number), expected(r.number));
        EXPECT_EQ(std::string(out.name), expected(r.name));
      }
      // ...the same as on a buffer that never held anything else.
      for (auto& b : l.cid_bytes) b = 0;
      for (size_t i = 0; i < count; ++i) l.cid_bytes[i] = msg[i];
      l.cid_byte_count = static_cast<uint16_t>(count);
      ASSERT_EQ(fresh.Get(kDevice, 0), 1);
      EXPECT_STREQ(fresh.date, out.date);
      EXPECT_STREQ(fresh.number, out.number);
      EXPECT_STREQ(fresh.name, out.name);
    }
  }
}

// Checks the standards mode end to end: spandsp's ADSI transmitter sends
// messages the classic rules drop or cut (call type first, unknown
// parameters, 50-character names) and a flipped checksum bit, in both tone
// pairs; the demodulator's bytes are stored as the pass stores them and
// Kv_GetCidStr decodes them under either mode.
TEST_F(DetectExports, StandardModeFromSignal) {
  using quelltap::testing::CidParameter;
  using quelltap::testing::CidTones;
  const std::string name50 = "ALEXANDRA KATHARINA VON UND ZU HOHENSTEIN-WALDBURG";
  ASSERT_EQ(name50.size(), 50u);
  struct Row {
    const char* what;
    std::vector<CidParameter> parameters;
    uint8_t flip;
    // result, date, number, name: classic, then standard
    int32_t classic_result;
    const char *classic_date, *classic_number, *classic_name;
    int32_t standard_result;
    const char *standard_date, *standard_number, *standard_name;
  };
  const std::vector<Row> rows = {
      {"call type first",
       {{0x11, "\x01"}, {1, "01020304"}, {2, "5550100"}, {7, "ANNE"}},
       0,
       1,
       "01020304",
       "5550100",
       "",
       1,
       "01020304",
       "5550100",
       "ANNE"},
      {"unknown parameters",
       {{1, "01020304"}, {0x42, "XY"}, {0x13, "\x01"}, {2, "5550100"}, {7, "ANNE"}},
       0,
       1,
       "01020304",
       "",
       "",
       1,
       "01020304",
       "5550100",
       "ANNE"},
      {"50-character name",
       {{1, "01020304"}, {2, "5550100"}, {7, name50}},
       0,
       1,
       "01020304",
       "5550100",
       "",
       1,
       "01020304",
       "5550100",
       name50.c_str()},
      {"flipped checksum bit",
       {{1, "01020304"}, {2, "5550100"}, {7, "ANNE"}},
       0x20,
       1,
       "01020304",
       "5550100",
       "ANNE",
       0,
       "",
       "",
       ""},
  };
  LineRecord& l = Line(2);
  for (const CidTones tones : {CidTones::kBell202, CidTones::kV23}) {
    for (const Row& r : rows) {
      quelltap::testing::AdsiOptions o;
      o.tones = tones;
      o.checksum_flip = r.flip;
      const std::vector<uint8_t> msg = quelltap::testing::MultipleDataMessage(r.parameters);
      const std::vector<int16_t> s = quelltap::testing::AdsiSignal(msg, o);
      for (const bool standard : {false, true}) {
        SCOPED_TRACE(std::string(r.what) + (tones == CidTones::kV23 ? ", V.23" : ", Bell 202") +
                     (standard ? ", standard" : ", classic"));
        config::g_settings.cid_standard_mode = standard ? 1 : 0;
        Kv_ReadyReceiveCid(kDevice, 2);
        uint8_t bytes[FskMaxBytes(160)];
        for (size_t pos = 0; pos + 160 <= s.size(); pos += 160) {
          StoreCidBytes(l, bytes, DemodulateFskBlock(g_card_table[kSlot], 2, &s[pos], 160, bytes));
        }
        ASSERT_GE(l.cid_byte_count, msg.size());
        const uint32_t requests = l.fsk.reset_requests;
        Out out;
        const int32_t result = standard ? r.standard_result : r.classic_result;
        ASSERT_EQ(out.Get(kDevice, 2), result);
        if (result == 0) {
          EXPECT_TRUE(out.Untouched());
          EXPECT_EQ(l.cid_byte_count, 0) << "re-armed";
          EXPECT_NE(l.fsk.reset_requests, requests);
          continue;
        }
        out.ExpectBounded();
        EXPECT_STREQ(out.date, standard ? r.standard_date : r.classic_date);
        EXPECT_STREQ(out.number, standard ? r.standard_number : r.classic_number);
        EXPECT_STREQ(out.name, standard ? r.standard_name : r.classic_name);
      }
    }
  }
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
    l.dtmf.Reset();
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
  // Reading starts again after that clear, and stops at the buffer's end.
  l.dtmf_digit_count = 0xFFFF;
  size_t read = 0;
  while (Kv_GetDtmfStr(kDevice, 0) == 9u && read < 1000) ++read;
  EXPECT_EQ(read, kDigitCapacity);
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
