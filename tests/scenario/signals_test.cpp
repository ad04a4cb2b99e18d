// The call model's signals, checked with spandsp's own receivers.
#include "sim/signals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

namespace quelltap::simworld {
namespace {

std::vector<std::vector<uint8_t>> ReceiveAdsi(const std::vector<int16_t>& samples, int standard) {
  std::vector<std::vector<uint8_t>> messages;
  auto put = [](void* user, const uint8_t* msg, int len) {
    static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(msg, msg + len);
  };
  adsi_rx_state_t* rx = adsi_rx_init(nullptr, standard, put, &messages);
  std::vector<int16_t> padded = samples;
  padded.resize(padded.size() + 800, 0);
  adsi_rx(rx, padded.data(), static_cast<int>(padded.size()));
  adsi_rx_free(rx);
  return messages;
}

std::string ReceiveDtmf(const std::vector<int16_t>& samples) {
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  std::vector<int16_t> padded = samples;
  padded.resize(padded.size() + 800, 0);
  dtmf_rx(rx, padded.data(), static_cast<int>(padded.size()));
  char digits[128] = {};
  dtmf_rx_get(rx, digits, sizeof digits - 1);
  dtmf_rx_free(rx);
  return digits;
}

struct CidCase {
  CidFormat format;
  CidTones tones;
  const char* name;
};

class CallerIdSignal : public ::testing::TestWithParam<CidCase> {};

TEST_P(CallerIdSignal, SpandspReceivesTheMessageSent) {
  CallerId cid;
  cid.format = GetParam().format;
  cid.tones = GetParam().tones;
  cid.date = "12221341";
  cid.number = "5551234";
  if (cid.format == CidFormat::kMdmf) cid.name = GetParam().name;
  const std::vector<uint8_t> sent = CallerIdMessage(cid);
  const int standard = cid.tones == CidTones::kV23 ? ADSI_STANDARD_CLIP : ADSI_STANDARD_CLASS;
  const auto received = ReceiveAdsi(CallerIdSamples(cid), standard);
  ASSERT_EQ(received.size(), 1u);
  // The receiver hands over type, length and body (and the checksum).
  ASSERT_GE(received[0].size(), sent.size());
  EXPECT_EQ(std::vector<uint8_t>(received[0].begin(), received[0].begin() + sent.size()), sent);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, CallerIdSignal,
    ::testing::Values(CidCase{CidFormat::kSdmf, CidTones::kBell202, ""},
                      CidCase{CidFormat::kSdmf, CidTones::kV23, ""},
                      CidCase{CidFormat::kMdmf, CidTones::kBell202, "ALICE SMITH"},
                      // A 16-character name: the length byte spandsp's field
                      // helper would double.
                      CidCase{CidFormat::kMdmf, CidTones::kV23, "SIXTEEN CHARS XY"}));

TEST(CallerIdMessage, LaysOutSingleAndMultipleDataMessages) {
  CallerId sdmf{CidFormat::kSdmf, CidTones::kBell202, "01020304", "321", "", ""};
  EXPECT_EQ(CallerIdMessage(sdmf), (std::vector<uint8_t>{0x04, 11, '0', '1', '0', '2', '0', '3',
                                                         '0', '4', '3', '2', '1'}));
  CallerId mdmf{CidFormat::kMdmf, CidTones::kBell202, "01020304", "321", "AB", ""};
  EXPECT_EQ(CallerIdMessage(mdmf),
            (std::vector<uint8_t>{0x80, 19, 1, 8,   '0', '1', '0', '2', '0', '3', '0',
                                  '4',  2,  3, '3', '2', '1', 7,   2,   'A', 'B'}));
}

TEST(DtmfSignal, SpandspReceivesEveryKey) {
  const std::string keys = "0123456789ABCD*#";
  EXPECT_EQ(ReceiveDtmf(DtmfSamples(keys)), keys);
  CallerId cid{CidFormat::kDtmf, CidTones::kBell202, "", "", "", "D5551234C"};
  EXPECT_EQ(ReceiveDtmf(CallerIdSamples(cid)), "D5551234C");
}

TEST(DtmfSignal, TimingSetsTheLength) {
  const auto samples = DtmfSamples("12", {100, 50, -6});
  // Two keys of 100 ms with 50 ms after each.
  EXPECT_EQ(samples.size(), 2u * 150 * 8);
}

}  // namespace
}  // namespace quelltap::simworld
