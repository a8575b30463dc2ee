#include <gtest/gtest.h>

#include "sfu/rtp_packet.h"

namespace kavro::sfu {
namespace {

// clang-format off
const Bytes kAudio = {
    0x90, 0x6f,              // V=2, X=1, CC=0; M=0, PT=111
    0x12, 0x34,              // sequence number 4660
    0x00, 0x00, 0x03, 0xc0,  // timestamp 960
    0x11, 0x22, 0x33, 0x44,  // SSRC
    0xbe, 0xde, 0x00, 0x02,  // one-byte header extensions (RFC 8285), two words
    0x10, 0xaa,              // id 1 (audio level), one byte
    0x40, 0x30,              // id 4 (MID), "0"
    0x22, 0x01, 0x02, 0x03,  // id 2, three bytes
    0xde, 0xad, 0xbe, 0xef,  // payload
};
// clang-format on

TEST(RtpPacket, ReadsHeaderAndOneByteExtensions) {
  const auto p = RtpPacket::parse(kAudio);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->marker());
  EXPECT_EQ(p->payload_type(), 111);
  EXPECT_EQ(p->sequence_number(), 4660);
  EXPECT_EQ(p->timestamp(), 960u);
  EXPECT_EQ(p->ssrc(), 0x11223344u);
  ASSERT_EQ(p->extensions().size(), 3u);
  EXPECT_EQ(Bytes(p->extension(1)->begin(), p->extension(1)->end()), Bytes{0xaa});
  EXPECT_EQ(Bytes(p->extension(4)->begin(), p->extension(4)->end()), Bytes{'0'});
  EXPECT_EQ(Bytes(p->extension(2)->begin(), p->extension(2)->end()), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_EQ(Bytes(p->body().begin(), p->body().end()), (Bytes{0xde, 0xad, 0xbe, 0xef}));
}

TEST(RtpPacket, RewritesForAReceiver) {
  std::array<std::uint8_t, 256> ids{};
  ids[1] = 3;  // audio level under the receiver's id; id 2 and the sender's MID are dropped
  Bytes marked = kAudio;
  marked[1] |= 0x80;
  const auto p = RtpPacket::parse(marked);
  ASSERT_TRUE(p);
  const Bytes out = p->rewritten({0xcafebabe, 109, &ids, 5, "12"});
  // clang-format off
  const Bytes expected = {
      0x90, 0xed,              // X=1; M=1 kept, PT=109
      0x12, 0x34,              // sequence number unchanged
      0x00, 0x00, 0x03, 0xc0,  // timestamp unchanged
      0xca, 0xfe, 0xba, 0xbe,  // the receiver's SSRC
      0xbe, 0xde, 0x00, 0x02,  // one-byte extensions, two words
      0x30, 0xaa,              // id 3: audio level
      0x51, 0x31, 0x32,        // id 5: MID "12"
      0x00, 0x00, 0x00,        // padding to the word
      0xde, 0xad, 0xbe, 0xef,  // payload
  };
  // clang-format on
  EXPECT_EQ(out, expected);
}

TEST(RtpPacket, KeepsCsrcsAndPaddingAndDropsAnEmptyExtensionBlock) {
  // clang-format off
  const Bytes padded = {
      0xa1, 0x60,              // V=2, P=1, CC=1; PT=96
      0x00, 0x01,              // sequence number
      0x00, 0x00, 0x00, 0x10,  // timestamp
      0x01, 0x02, 0x03, 0x04,  // SSRC
      0x05, 0x06, 0x07, 0x08,  // CSRC
      0x9a,                    // payload
      0x00, 0x00, 0x03,        // three bytes of padding
  };
  // clang-format on
  const auto p = RtpPacket::parse(padded);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->extensions().empty());
  Bytes expected = padded;
  expected[1] = 0x61;
  write_u32(expected, 8, 0x0a0b0c0d);
  EXPECT_EQ(p->rewritten({0x0a0b0c0d, 97, nullptr, 0, {}}), expected);

  // With extensions the source had none of, X is set and the block follows the CSRCs.
  const auto withMid = p->rewritten({0x0a0b0c0d, 97, nullptr, 2, "7"});
  const Bytes head = {0xb1, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x0a, 0x0b, 0x0c, 0x0d, 0x05, 0x06,
                      0x07, 0x08, 0xbe, 0xde, 0x00, 0x01, 0x20, 0x37, 0x00, 0x00, 0x9a, 0x00, 0x00, 0x03};
  EXPECT_EQ(withMid, head);
}

TEST(RtpPacket, ReadsTwoByteExtensions) {
  // clang-format off
  const Bytes two_byte = {
      0x90, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x01, 0x02, 0x03, 0x04,
      0x10, 0x00, 0x00, 0x02,  // two-byte header extensions, two words
      0x10, 0x02, 0xaa, 0xbb,  // id 16, two bytes
      0x00,                    // padding
      0x05, 0x01, 0xcc,        // id 5, one byte
      0x77,                    // payload
  };
  // clang-format on
  const auto p = RtpPacket::parse(two_byte);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->extensions().size(), 2u);
  EXPECT_EQ(p->extensions()[0].id, 16);
  EXPECT_EQ(p->extensions()[1].id, 5);
  EXPECT_EQ(Bytes(p->body().begin(), p->body().end()), Bytes{0x77});

  // Rewritten to the one-byte form: ids above 14 cannot be written there.
  std::array<std::uint8_t, 256> ids{};
  ids[16] = 20;
  ids[5] = 6;
  const Bytes out = p->rewritten({1, 96, &ids, 0, {}});
  const auto back = RtpPacket::parse(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->extensions().size(), 1u);
  EXPECT_EQ(back->extensions()[0].id, 6);
}

TEST(RtpPacket, RefusesMalformedPackets) {
  const auto with = [](std::size_t at, std::uint8_t value) {
    Bytes b = kAudio;
    b[at] = value;
    return b;
  };
  Bytes zero_padding = kAudio;
  zero_padding[0] |= 0x20;
  zero_padding.back() = 0;
  Bytes too_much_padding = kAudio;
  too_much_padding[0] |= 0x20;
  too_much_padding.back() = 40;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"shorter than the header", Bytes(kAudio.begin(), kAudio.begin() + 11)},
      {"version 1", with(0, 0x50)},
      {"CSRCs past the end", with(0, 0x9f)},
      {"extension block past the end", with(15, 0x09)},
      {"extension element past the block", with(20, 0x2f)},
      {"padding count zero", zero_padding},
      {"padding longer than the body", too_much_padding},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(RtpPacket::parse(bytes)) << name;
}

}  // namespace
}  // namespace kavro::sfu
