#include <gtest/gtest.h>

#include "sfu/rtcp/bye.h"
#include "sfu/rtcp/feedback.h"
#include "sfu/rtcp/receiver_report.h"
#include "sfu/rtcp/sdes.h"
#include "sfu/rtcp/sender_report.h"

namespace kavro::sfu::rtcp {
namespace {

// clang-format off
const Bytes kSenderReport = {
    0x81, 0xc8, 0x00, 0x0c,  // V=2, RC=1, PT=200 (SR), 12 words follow
    0x11, 0x22, 0x33, 0x44,  // sender SSRC
    0xe8, 0x4b, 0x2b, 0x10, 0x80, 0x00, 0x00, 0x00,  // NTP timestamp
    0x00, 0x01, 0x5f, 0x90,  // RTP timestamp 90000
    0x00, 0x00, 0x00, 0x64,  // packet count 100
    0x00, 0x00, 0x27, 0x10,  // octet count 10000
    0x55, 0x66, 0x77, 0x88,  // report block: source SSRC
    0x0a, 0x00, 0x00, 0x05,  // fraction lost 10/256, cumulative lost 5
    0x00, 0x01, 0x12, 0x34,  // extended highest sequence number
    0x00, 0x00, 0x00, 0x20,  // jitter
    0x4b, 0x2b, 0x10, 0x80,  // last SR
    0x00, 0x00, 0x10, 0x00,  // delay since last SR
};
// clang-format on

// clang-format off
const Bytes kSdes = {
    0x81, 0xca, 0x00, 0x03,                  // V=2, SC=1, PT=202 (SDES), 3 words follow
    0x11, 0x22, 0x33, 0x44,                  // chunk SSRC
    0x01, 0x04, 'a', 'b', 'c', 'd',          // CNAME "abcd"
    0x00, 0x00,                              // end of items, padding to the word
};
// clang-format on

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append_bytes(out, p);
  return out;
}

TEST(Rtcp, ReadsAndWritesACompoundReport) {
  const Bytes compound = concat({kSenderReport, kSdes});
  const auto packets = split_compound(compound);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 2u);

  const auto sr = SenderReport::parse((*packets)[0]);
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->sender_ssrc, 0x11223344u);
  EXPECT_EQ(sr->ntp_timestamp, 0xe84b2b1080000000u);
  EXPECT_EQ(sr->rtp_timestamp, 90000u);
  EXPECT_EQ(sr->packet_count, 100u);
  EXPECT_EQ(sr->octet_count, 10000u);
  ASSERT_EQ(sr->blocks.size(), 1u);
  EXPECT_EQ(sr->blocks[0].ssrc, 0x55667788u);
  EXPECT_EQ(sr->blocks[0].fraction_lost, 10);
  EXPECT_EQ(sr->blocks[0].cumulative_lost, 5u);
  EXPECT_EQ(sr->blocks[0].highest_sequence, 0x11234u);
  EXPECT_EQ(sr->blocks[0].last_sender_report, 0x4b2b1080u);

  const auto sdes = SourceDescription::parse((*packets)[1]);
  ASSERT_TRUE(sdes);
  ASSERT_EQ(sdes->chunks.size(), 1u);
  EXPECT_EQ(sdes->chunks[0].ssrc, 0x11223344u);
  EXPECT_EQ(sdes->chunks[0].cname, "abcd");

  Bytes out;
  sr->append(out);
  sdes->append(out);
  EXPECT_EQ(out, compound);
}

TEST(Rtcp, ReadsReceiverReportsAndBye) {
  // clang-format off
  const Bytes compound = {
      0x80, 0xc9, 0x00, 0x01,  // RR without blocks, as a receive-only browser sends it
      0x0a, 0x0b, 0x0c, 0x0d,  // sender SSRC
      0x81, 0xcb, 0x00, 0x03,  // BYE, one SSRC, 3 words follow
      0x11, 0x22, 0x33, 0x44,  // SSRC
      0x04, 'g', 'o', 'n', 'e', 0x00, 0x00, 0x00,  // reason "gone", padded
  };
  // clang-format on
  const auto packets = split_compound(compound);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 2u);
  const auto rr = ReceiverReport::parse((*packets)[0]);
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->sender_ssrc, 0x0a0b0c0du);
  EXPECT_TRUE(rr->blocks.empty());
  const auto bye = Bye::parse((*packets)[1]);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->ssrcs, std::vector<std::uint32_t>{0x11223344u});

  // The reason is not forwarded.
  Bytes out;
  bye->append(out);
  EXPECT_EQ(out, (Bytes{0x81, 0xcb, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}));
}

TEST(Rtcp, ReadsFeedback) {
  // clang-format off
  const Bytes compound = {
      0x81, 0xcd, 0x00, 0x03,  // FMT=1 (generic NACK), PT=205 (RTPFB)
      0x01, 0x01, 0x01, 0x01,  // sender SSRC
      0x02, 0x02, 0x02, 0x02,  // media SSRC
      0x00, 0x64, 0x00, 0x05,  // lost packet 100, and 102 and 104
      0x81, 0xce, 0x00, 0x02,  // FMT=1 (PLI), PT=206 (PSFB)
      0x01, 0x01, 0x01, 0x01,
      0x02, 0x02, 0x02, 0x02,
      0x84, 0xce, 0x00, 0x04,  // FMT=4 (FIR)
      0x01, 0x01, 0x01, 0x01,
      0x00, 0x00, 0x00, 0x00,  // media SSRC unused
      0x03, 0x03, 0x03, 0x03,  // FCI: SSRC asked for a key frame
      0x07, 0x00, 0x00, 0x00,  //      request number 7, reserved
      0x8f, 0xce, 0x00, 0x05,  // FMT=15 (application layer): REMB
      0x01, 0x01, 0x01, 0x01,
      0x00, 0x00, 0x00, 0x00,
      'R', 'E', 'M', 'B',
      0x01, 0x0b, 0xd8, 0x4f,  // one SSRC, bitrate exponent and mantissa
      0x02, 0x02, 0x02, 0x02,
  };
  // clang-format on
  const auto packets = split_compound(compound);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 4u);

  const auto nack = Feedback::parse((*packets)[0]);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->type, kRtpFeedback);
  EXPECT_EQ(nack->format, kNack);
  EXPECT_EQ(nack->media_ssrc, 0x02020202u);
  const auto items = parse_nack(nack->fci);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].packet_id, 100);
  EXPECT_EQ((*items)[0].lost_bitmask, 5);

  const auto pli = Feedback::parse((*packets)[1]);
  ASSERT_TRUE(pli);
  EXPECT_EQ(pli->format, kPli);
  EXPECT_TRUE(pli->fci.empty());
  EXPECT_FALSE(pli->is_remb());

  const auto fir = Feedback::parse((*packets)[2]);
  ASSERT_TRUE(fir);
  const auto entries = parse_fir(fir->fci);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].ssrc, 0x03030303u);
  EXPECT_EQ((*entries)[0].sequence, 7);
  EXPECT_EQ(write_fir(*entries), fir->fci);

  const auto remb = Feedback::parse((*packets)[3]);
  ASSERT_TRUE(remb);
  EXPECT_TRUE(remb->is_remb());

  Bytes out;
  for (const auto& p : *packets) Feedback::parse(p)->append(out);
  EXPECT_EQ(out, compound);
}

TEST(Rtcp, RefusesMalformedPackets) {
  const auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  Bytes padded_first = concat({kSenderReport, kSdes});
  padded_first[0] |= 0x20;  // padding is only allowed on the last packet
  const std::vector<std::pair<const char*, Bytes>> compounds = {
      {"empty", {}},
      {"version 1", with(kSenderReport, 0, 0x41)},
      {"length past the end", with(kSenderReport, 3, 0x0d)},
      {"trailing bytes", concat({kSenderReport, {0x80}})},
      {"padding on the first packet", padded_first},
  };
  for (const auto& [name, bytes] : compounds) EXPECT_FALSE(split_compound(bytes)) << name;

  const auto single = [](const Bytes& b) { return (*split_compound(b))[0]; };
  EXPECT_FALSE(SenderReport::parse(single(with(kSenderReport, 0, 0x82)))) << "two blocks claimed, one there";
  EXPECT_FALSE(ReceiverReport::parse(single(kSenderReport))) << "SR read as RR";
  EXPECT_FALSE(SourceDescription::parse(single(with(kSdes, 9, 0x09)))) << "item past the end";
  EXPECT_FALSE(SourceDescription::parse(single(with(kSdes, 0, 0x82)))) << "two chunks claimed";
  EXPECT_FALSE(Bye::parse(single({0x82, 0xcb, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}))) << "two SSRCs claimed";
  EXPECT_FALSE(Feedback::parse(single({0x81, 0xce, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01}))) << "no media SSRC";
  EXPECT_FALSE(parse_nack({}));
  EXPECT_FALSE(parse_fir(Bytes{1, 2, 3, 4}));
}

}  // namespace
}  // namespace kavro::sfu::rtcp
