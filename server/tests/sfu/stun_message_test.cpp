#include <gtest/gtest.h>

#include "sfu/stun_message.h"

namespace kavro::sfu {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

constexpr std::string_view kPassword = "VOkJxbRl1RmTxUk/WvJxBt";

// RFC 5769 section 2.1: sample request with short-term credentials.
// clang-format off
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58,  // Binding request, length 88
    0x21, 0x12, 0xa4, 0x42,  // magic cookie
    0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,  // transaction id
    0x80, 0x22, 0x00, 0x10,  // SOFTWARE, 16 bytes: "STUN test client"
    0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74,
    0x00, 0x24, 0x00, 0x04,  // PRIORITY
    0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08,  // ICE-CONTROLLED: tie breaker
    0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,
    0x00, 0x06, 0x00, 0x09,  // USERNAME "evtj:h6vY", padded with spaces
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20,
    0x00, 0x08, 0x00, 0x14,  // MESSAGE-INTEGRITY: HMAC-SHA1
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2,
    0x80, 0x28, 0x00, 0x04,  // FINGERPRINT: CRC-32
    0xe5, 0x7a, 0x3b, 0xcf,
};
// clang-format on

// Section 2.2: sample IPv4 response, mapped address 192.0.2.1 port 32853.
// clang-format off
const Bytes kIpv4Response = {
    0x01, 0x01, 0x00, 0x3c,  // Binding success response, length 60
    0x21, 0x12, 0xa4, 0x42,  // magic cookie
    0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,  // transaction id
    0x80, 0x22, 0x00, 0x0b,  // SOFTWARE "test vector", padded with a space
    0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x08,  // XOR-MAPPED-ADDRESS: family IPv4, port and address xor'd with the cookie
    0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14,  // MESSAGE-INTEGRITY
    0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
    0x80, 0x28, 0x00, 0x04,  // FINGERPRINT
    0xc0, 0x7d, 0x4c, 0x96,
};
// clang-format on

// Section 2.3: sample IPv6 response, mapped address 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
// clang-format off
const Bytes kIpv6Response = {
    0x01, 0x01, 0x00, 0x48,  // Binding success response, length 72
    0x21, 0x12, 0xa4, 0x42,  // magic cookie
    0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,  // transaction id
    0x80, 0x22, 0x00, 0x0b,  // SOFTWARE "test vector"
    0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x14,  // XOR-MAPPED-ADDRESS: family IPv6, xor'd with cookie and transaction id
    0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9,
    0x00, 0x08, 0x00, 0x14,  // MESSAGE-INTEGRITY
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41,
    0x80, 0x28, 0x00, 0x04,  // FINGERPRINT
    0xc8, 0xfb, 0x0b, 0x4c,
};
// clang-format on

TEST(StunMessage, ReadsTheSampleRequest) {
  const auto m = StunMessage::parse(kSampleRequest);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method(), stun::kBindingMethod);
  EXPECT_EQ(m->message_class(), stun::MessageClass::request);
  EXPECT_EQ(m->username(), "evtj:h6vY");
  EXPECT_EQ(read_u32(*m->attribute(stun::kPriority), 0), 0x6e0001ffu);
  EXPECT_TRUE(m->has(stun::kIceControlled));
  EXPECT_TRUE(m->check_integrity(kPassword));
  EXPECT_TRUE(m->check_fingerprint());
  EXPECT_FALSE(m->check_integrity("VOkJxbRl1RmTxUk/WvJxBu"));
}

TEST(StunMessage, ReadsTheSampleResponses) {
  const auto v4 = StunMessage::parse(kIpv4Response);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->message_class(), stun::MessageClass::success_response);
  EXPECT_EQ(v4->xor_mapped_address(), udp::endpoint(make_address("192.0.2.1"), 32853));
  EXPECT_TRUE(v4->check_integrity(kPassword));
  EXPECT_TRUE(v4->check_fingerprint());

  const auto v6 = StunMessage::parse(kIpv6Response);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->xor_mapped_address(), udp::endpoint(make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));
  EXPECT_TRUE(v6->check_integrity(kPassword));
  EXPECT_TRUE(v6->check_fingerprint());
}

TEST(StunMessage, AnyChangedByteFailsTheChecks) {
  // A byte inside SOFTWARE breaks both integrity and fingerprint; one inside the CRC only the latter.
  Bytes changed = kSampleRequest;
  changed[30] ^= 0x01;
  const auto m = StunMessage::parse(changed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->check_integrity(kPassword));
  EXPECT_FALSE(m->check_fingerprint());

  changed = kSampleRequest;
  changed.back() ^= 0x80;
  const auto f = StunMessage::parse(changed);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->check_integrity(kPassword));
  EXPECT_FALSE(f->check_fingerprint());
}

TEST(StunMessage, EncodesWhatTheVectorsHold) {
  // Our padding is zeros where the vectors use spaces, so compare the unpadded parts and check
  // that integrity and fingerprint verify, including with the vectors' own checker.
  for (const auto& [vector, address] :
       {std::pair{kIpv4Response, udp::endpoint(make_address("192.0.2.1"), 32853)},
        std::pair{kIpv6Response, udp::endpoint(make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853)}}) {
    TransactionId id{};
    std::copy(vector.begin() + 8, vector.begin() + 20, id.begin());
    const Bytes out = StunWriter(stun::kBindingMethod, stun::MessageClass::success_response, id)
                          .add_string(stun::kSoftware, "test vector")
                          .add_xor_mapped_address(address)
                          .finish(kPassword, true);
    ASSERT_EQ(out.size(), vector.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 20, vector.begin()));            // header
    EXPECT_TRUE(std::equal(out.begin() + 20, out.begin() + 35, vector.begin() + 20));  // SOFTWARE text
    const std::size_t xor_at = 36, xor_size = address.address().is_v4() ? 12 : 24;
    EXPECT_TRUE(std::equal(out.begin() + xor_at, out.begin() + xor_at + xor_size, vector.begin() + xor_at));
    const auto back = StunMessage::parse(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->xor_mapped_address(), address);
    EXPECT_TRUE(back->check_integrity(kPassword));
    EXPECT_TRUE(back->check_fingerprint());
  }
}

TEST(StunMessage, RefusesMalformedMessages) {
  const auto with = [](std::size_t at, std::uint8_t value) {
    Bytes b = kSampleRequest;
    b[at] = value;
    return b;
  };
  Bytes truncated(kSampleRequest.begin(), kSampleRequest.end() - 4);
  Bytes fingerprint_not_last = kSampleRequest;
  fingerprint_not_last.insert(fingerprint_not_last.end(), {0x00, 0x24, 0x00, 0x00});
  write_u16(fingerprint_not_last, 2, static_cast<std::uint16_t>(fingerprint_not_last.size() - 20));
  Bytes attribute_past_end = kSampleRequest;
  attribute_past_end[23] = 0xFF;  // SOFTWARE claims 255 bytes
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"header only, short", Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 19)},
      {"length disagrees with size", truncated},
      {"length not a multiple of four", with(3, 0x57)},
      {"top bits set", with(0, 0x40)},
      {"wrong magic cookie", with(4, 0x22)},
      {"fingerprint not last", fingerprint_not_last},
      {"attribute past the end", attribute_past_end},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(StunMessage::parse(bytes)) << name;
}

}  // namespace
}  // namespace kavro::sfu
