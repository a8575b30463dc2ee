#include <gtest/gtest.h>

#include "realtime/base64.h"
#include "realtime/eio_packet.h"

namespace kavro::realtime {
namespace {

TEST(EioPacket, DecodesEachTypeAndEncodesItBack) {
  const struct {
    std::string_view wire;
    EioType type;
    std::string_view data;
  } cases[] = {
      {"0{\"sid\":\"x\"}", EioType::open, "{\"sid\":\"x\"}"},  // open, with the handshake
      {"1", EioType::close, ""},
      {"2", EioType::ping, ""},
      {"2probe", EioType::ping, "probe"},  // the upgrade probe
      {"3probe", EioType::pong, "probe"},
      {"4hello \xE2\x82\xAC", EioType::message, "hello \xE2\x82\xAC"},  // text message, UTF-8 kept
      {"5", EioType::upgrade, ""},
      {"6", EioType::noop, ""},
  };
  for (const auto& c : cases) {
    const auto packet = parse_eio_packet(c.wire);
    ASSERT_TRUE(packet) << c.wire;
    EXPECT_EQ(packet->type, c.type) << c.wire;
    EXPECT_EQ(packet->data, c.data) << c.wire;
    EXPECT_FALSE(packet->binary);
    EXPECT_EQ(*EioFrame::text(c.type, c.data).bytes, c.wire);
  }
}

TEST(EioPacket, BinaryTravelsAsBase64InPolling) {
  // "b" + base64 of 01 02 03 04: a binary message inside a polling payload.
  const auto packet = parse_eio_packet("bAQIDBA==");
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, EioType::message);
  EXPECT_TRUE(packet->binary);
  EXPECT_EQ(packet->data, std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(polling_form(EioFrame::bytes_of(std::string("\x01\x02\x03\x04", 4))), "bAQIDBA==");
}

TEST(EioPacket, RefusesWhatIsNoPacket) {
  const std::pair<std::string_view, EioError> cases[] = {
      {"", EioError::empty},         {"7", EioError::unknown_type}, {"x42", EioError::unknown_type},
      {"b!!", EioError::bad_base64}, {"bA", EioError::bad_base64},  // 6 bits are no byte
  };
  for (const auto& [wire, error] : cases) {
    const auto packet = parse_eio_packet(wire);
    ASSERT_FALSE(packet) << wire;
    EXPECT_EQ(packet.error(), error) << wire;
  }
}

TEST(EioPayload, SplitsOnTheRecordSeparatorAndJoinsBack) {
  // A ping, a text message and a binary message in one polling body.
  const std::string body =
      "2\x1e"
      "4hi\x1e"
      "bAAH/";
  const auto packets = parse_eio_payload(body);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 3u);
  EXPECT_EQ((*packets)[0], (EioPacket{EioType::ping, "", false}));
  EXPECT_EQ((*packets)[1], (EioPacket{EioType::message, "hi", false}));
  EXPECT_EQ((*packets)[2], (EioPacket{EioType::message, std::string("\x00\x01\xff", 3), true}));

  const EioFrame frames[] = {EioFrame::text(EioType::ping), EioFrame::text(EioType::message, "hi"),
                             EioFrame::bytes_of(std::string("\x00\x01\xff", 3))};
  EXPECT_EQ(encode_eio_payload(frames), body);
}

TEST(EioPayload, OneBadPacketFailsTheWholeBody) {
  for (const std::string_view body : {"",
                                      "4a\x1e\x1e"
                                      "4b",
                                      "4a\x1e",
                                      "4a\x1e"
                                      "9"}) {
    EXPECT_FALSE(parse_eio_payload(body)) << body;
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    const auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back) << length;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(length * 37));
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // unpadded is accepted
  EXPECT_FALSE(base64_decode("Zm9v=mFy"));
}

}  // namespace
}  // namespace kavro::realtime
