#include <gtest/gtest.h>

#include "realtime/sio_packet.h"

namespace kavro::realtime {
namespace {

using nlohmann::json;

json bytes(std::string_view text) { return json::binary(json::binary_t::container_type(text.begin(), text.end())); }

TEST(SioPacket, DecodesHeaderFieldsAndEncodesThemBack) {
  const struct {
    std::string_view wire;
    SioPacket packet;
  } cases[] = {
      {"0", {SioType::connect, "/", std::nullopt, std::nullopt}},                           // CONNECT to "/"
      {"0{\"token\":\"t\"}", {SioType::connect, "/", std::nullopt, json{{"token", "t"}}}},  // with auth
      {"0/custom,{\"a\":1}", {SioType::connect, "/custom", std::nullopt, json{{"a", 1}}}},
      {"1", {SioType::disconnect, "/", std::nullopt, std::nullopt}},
      {"1/custom,", {SioType::disconnect, "/custom", std::nullopt, std::nullopt}},
      {"2[\"hello\",1]", {SioType::event, "/", std::nullopt, json::array({"hello", 1})}},
      {"212[\"hello\"]", {SioType::event, "/", 12, json::array({"hello"})}},  // id 12 right after the type
      {"2/chat,7[\"x\",{}]", {SioType::event, "/chat", 7, json::array({"x", json::object()})}},
      {"37[]", {SioType::ack, "/", 7, json::array()}},
      {"3/chat,45[\"ok\"]", {SioType::ack, "/chat", 45, json::array({"ok"})}},
      {"4{\"message\":\"Invalid namespace\"}",
       {SioType::connect_error, "/", std::nullopt, json{{"message", "Invalid namespace"}}}},
  };
  for (const auto& c : cases) {
    const auto packet = parse_sio_packet(c.wire);
    ASSERT_TRUE(packet) << c.wire << " error " << static_cast<int>(packet.error());
    EXPECT_EQ(*packet, c.packet) << c.wire;
    const auto encoded = encode_sio_packet(c.packet);
    EXPECT_EQ(encoded.text, c.wire);
    EXPECT_TRUE(encoded.attachments.empty());
  }
}

TEST(SioPacket, BinaryValuesBecomePlaceholdersAndAttachments) {
  const SioPacket event{SioType::event, "/", 3, json::array({"upload", {{"data", bytes("AB")}, {"more", bytes("")}}})};
  const auto encoded = encode_sio_packet(event);
  // BINARY_EVENT, 2 attachments, id 3; keys come out sorted.
  EXPECT_EQ(encoded.text,
            "52-3[\"upload\",{\"data\":{\"_placeholder\":true,\"num\":0},\"more\":{\"_placeholder\":true,\"num\":1}}]");
  EXPECT_EQ(encoded.attachments, (std::vector<std::string>{"AB", ""}));

  SioDecoder decoder;
  auto step = decoder.feed(encoded.text, false);
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);  // attachments still due
  step = decoder.feed("AB", true);
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  step = decoder.feed("", true);
  ASSERT_TRUE(step);
  ASSERT_TRUE(*step);
  auto expected = event;
  expected.type = SioType::binary_event;
  EXPECT_EQ(**step, expected);

  const SioPacket ack{SioType::ack, "/v", 9, json::array({bytes("\x01")})};
  EXPECT_EQ(encode_sio_packet(ack).text, "61-/v,9[{\"_placeholder\":true,\"num\":0}]");
}

TEST(SioPacket, RefusesMalformedPackets) {
  const SioLimits limits{2, 16, 4};
  const std::pair<std::string_view, SioError> cases[] = {
      {"", SioError::bad_type},
      {"7[\"x\"]", SioError::bad_type},
      {"5[\"x\"]", SioError::bad_attachments},   // no count
      {"51[\"x\"]", SioError::bad_attachments},  // no dash
      {"53-[\"x\"]", SioError::too_many_attachments},
      {"2/much-too-long-namespace,[\"x\"]", SioError::bad_namespace},
      {"21234567890123456[\"x\"]", SioError::bad_id},  // beyond what JavaScript holds exactly
      {"2[\"x\",", SioError::bad_json},
      {"2[\"x\"] trailing", SioError::bad_json},
      {"2[\"x\",[[[[1]]]]]", SioError::bad_json},  // deeper than 4
      {"2[]", SioError::bad_payload},
      {"2[42]", SioError::bad_payload},
      {"2{\"x\":1}", SioError::bad_payload},
      {"2[\"connect\"]", SioError::bad_payload},  // reserved by the client library
      {"0[]", SioError::bad_payload},             // auth must be an object
      {"1{}", SioError::bad_payload},
      {"3[\"no id\"]", SioError::bad_id},
      {"3{}", SioError::bad_payload},
      {"05{}", SioError::bad_id},  // ids belong to events and acks only
  };
  for (const auto& [wire, error] : cases) {
    const auto packet = parse_sio_packet(wire, limits);
    ASSERT_FALSE(packet) << wire;
    EXPECT_EQ(packet.error(), error) << wire;
  }
}

TEST(SioDecoder, KeepsTheStreamInStep) {
  const std::pair<std::vector<std::pair<std::string, bool>>, SioError> cases[] = {
      {{{"X", true}}, SioError::unexpected_binary},  // bytes with no packet announcing them
      {{{"51-[\"a\",{\"_placeholder\":true,\"num\":0}]", false}, {"2[\"b\"]", false}}, SioError::unexpected_text},
      {{{"51-[\"a\",{\"_placeholder\":true,\"num\":1}]", false}, {"X", true}}, SioError::bad_placeholder},
      {{{"50-[\"a\",{\"_placeholder\":true,\"num\":0}]", false}}, SioError::bad_placeholder},
      {{{"51-[\"a\",{\"_placeholder\":true,\"num\":-1}]", false}, {"X", true}}, SioError::bad_placeholder},
  };
  for (const auto& [messages, error] : cases) {
    SioDecoder decoder;
    std::optional<SioError> failed;
    for (const auto& [data, binary] : messages) {
      const auto step = decoder.feed(data, binary);
      if (!step) {
        failed = step.error();
        break;
      }
    }
    EXPECT_EQ(failed, error) << messages.front().first;
  }
}

TEST(SioDecoder, LeavesPlaceholdersOfPlainEventsAlone) {
  // Only BINARY_EVENT and BINARY_ACK carry attachments; elsewhere the object is just data.
  SioDecoder decoder;
  const auto step = decoder.feed("2[\"a\",{\"_placeholder\":true,\"num\":0}]", false);
  ASSERT_TRUE(step);
  ASSERT_TRUE(*step);
  EXPECT_TRUE((*(*step)->data)[1].is_object());
}

}  // namespace
}  // namespace kavro::realtime
