#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "net/ws_frame.h"

namespace kavro::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A client frame: masked with 37 fa 21 3d, as RFC 6455 5.7 masks its "Hello".
Bytes client_frame(std::uint8_t first, const Bytes& payload, int length_form = 0) {
  Bytes out{first};
  const std::uint64_t size = payload.size();
  const int form = length_form ? length_form : size < 126 ? 1 : size <= 0xffff ? 2 : 8;
  if (form == 1) {
    out.push_back(static_cast<std::uint8_t>(0x80 | size));
  } else {
    out.push_back(form == 2 ? 0x80 | 126 : 0x80 | 127);
    for (int shift = 8 * (form - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  out.insert(out.end(), mask, mask + 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
  return out;
}

struct Recorder final : WsFrameReader::Listener {
  void on_message(bool binary, std::vector<std::uint8_t> payload) override {
    events.push_back(std::string(binary ? "binary:" : "text:") + std::string(payload.begin(), payload.end()));
  }
  void on_ping(std::span<const std::uint8_t> payload) override {
    events.push_back("ping:" + std::string(payload.begin(), payload.end()));
  }
  void on_close(std::optional<std::uint16_t> code) override {
    events.push_back("close:" + (code ? std::to_string(*code) : std::string("none")));
  }
  void on_binary_head(std::span<const std::uint8_t> head, std::uint64_t announced) override {
    events.push_back("asked:" + std::to_string(head.size()) + "/" + std::to_string(announced));
  }
  std::vector<std::string> events;
};

TEST(WsFrameHeader, TakesTheShortestLengthFormAndNoMask) {
  const auto small = ws_frame_header(WsOpcode::text, 5);
  EXPECT_EQ(Bytes(small.bytes.begin(), small.bytes.begin() + small.size), (Bytes{0x81, 0x05}));
  const auto medium = ws_frame_header(WsOpcode::binary, 256);
  EXPECT_EQ(Bytes(medium.bytes.begin(), medium.bytes.begin() + medium.size), (Bytes{0x82, 0x7e, 0x01, 0x00}));
  const auto large = ws_frame_header(WsOpcode::binary, 65536);
  EXPECT_EQ(Bytes(large.bytes.begin(), large.bytes.begin() + large.size),
            (Bytes{0x82, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(ws_close_payload(WsCloseCode::too_big), (std::array<std::uint8_t, 2>{0x03, 0xf1}));
}

TEST(WsFrameReader, ReadsRfcExamplesWhicheverWayTheBytesAreSplit) {
  // RFC 6455 5.7: a masked "Hello", then "Hel" + "lo" as a fragmented message with a ping
  // between its frames, then a 256-byte binary message and a close with code 1000.
  Bytes stream = client_frame(0x81, bytes_of("Hello"));
  for (const auto& part :
       {client_frame(0x01, bytes_of("Hel")), client_frame(0x89, bytes_of("hi")), client_frame(0x80, bytes_of("lo")),
        client_frame(0x82, Bytes(256, 'b')), client_frame(0x88, Bytes{0x03, 0xe8})}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  ASSERT_EQ(Bytes(stream.begin(), stream.begin() + 11),
            (Bytes{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  const std::vector<std::string> expected = {"text:Hello", "ping:hi", "text:Hello", "binary:" + std::string(256, 'b'),
                                             "close:1000"};
  for (const std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    WsFrameReader reader;
    Recorder recorder;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const auto size = std::min(chunk, stream.size() - at);
      EXPECT_EQ(reader.feed(std::span(stream).subspan(at, size), recorder), std::nullopt);
    }
    EXPECT_EQ(recorder.events, expected) << "chunks of " << chunk;
    EXPECT_TRUE(reader.finished());
  }
}

TEST(WsFrameReader, RefusesWhatBreaksTheProtocolOrALimit) {
  struct Case {
    const char* name;
    Bytes bytes;
    WsCloseCode code;
  };
  Bytes unmasked = client_frame(0x81, bytes_of("x"));
  unmasked[1] &= 0x7f;
  const Case cases[] = {
      {"unmasked", unmasked, WsCloseCode::protocol_error},
      {"reserved bit", client_frame(0xc1, bytes_of("x")), WsCloseCode::protocol_error},
      {"unknown opcode", client_frame(0x83, bytes_of("x")), WsCloseCode::protocol_error},
      {"long form of a short length", client_frame(0x81, bytes_of("x"), 2), WsCloseCode::protocol_error},
      {"fragmented ping", client_frame(0x09, bytes_of("x")), WsCloseCode::protocol_error},
      {"long ping", client_frame(0x89, Bytes(126, 'p')), WsCloseCode::protocol_error},
      {"continuation first", client_frame(0x80, bytes_of("x")), WsCloseCode::protocol_error},
      {"new message inside one",
       [] {
         auto b = client_frame(0x01, bytes_of("a"));
         const auto next = client_frame(0x81, bytes_of("b"));
         b.insert(b.end(), next.begin(), next.end());
         return b;
       }(),
       WsCloseCode::protocol_error},
      {"close with one byte", client_frame(0x88, Bytes{0x03}), WsCloseCode::protocol_error},
      {"close with a reserved code", client_frame(0x88, Bytes{0x03, 0xed}), WsCloseCode::protocol_error},
      {"overlong UTF-8", client_frame(0x81, Bytes{0xc0, 0xaf}), WsCloseCode::invalid_payload},
      {"surrogate", client_frame(0x81, Bytes{0xed, 0xa0, 0x80}), WsCloseCode::invalid_payload},
      {"text over its limit", client_frame(0x81, Bytes(101, 'a')), WsCloseCode::too_big},
      {"fragments over the limit together",
       [] {
         auto b = client_frame(0x01, Bytes(60, 'a'));
         const auto next = client_frame(0x80, Bytes(60, 'a'));
         b.insert(b.end(), next.begin(), next.end());
         return b;
       }(),
       WsCloseCode::too_big},
  };
  for (const auto& c : cases) {
    WsFrameReader reader({.text = 100, .binary = 1000});
    Recorder recorder;
    EXPECT_EQ(reader.feed(c.bytes, recorder), c.code) << c.name;
    EXPECT_TRUE(recorder.events.empty()) << c.name;
    EXPECT_TRUE(reader.finished()) << c.name;
  }
  // Binary messages have a limit of their own.
  WsFrameReader reader({.text = 100, .binary = 1000});
  Recorder recorder;
  EXPECT_EQ(reader.feed(client_frame(0x82, Bytes(1000, 'b')), recorder), std::nullopt);
  EXPECT_EQ(reader.feed(client_frame(0x82, Bytes(1001, 'b')), recorder), WsCloseCode::too_big);
  EXPECT_EQ(recorder.events.size(), 1u);
}

// Reads one part of `frame` from `at` straight into the room the reader hands out, as a session does.
void read_into_place(WsFrameReader& reader, const Bytes& frame, std::size_t& at, Recorder& recorder) {
  const auto room = reader.direct_room();
  ASSERT_FALSE(room.empty());
  const auto size = std::min(room.size(), frame.size() - at);
  std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), size, room.begin());
  ASSERT_EQ(reader.commit(size, recorder), std::nullopt);
  at += size;
}

TEST(WsFrameReader, ReadsALargeFrameStraightIntoPlace) {
  const Bytes payload(3 * 1024 * 1024 + 5, 'z');
  const auto frame = client_frame(0x82, payload);
  WsFrameReader reader({.text = 100, .binary = payload.size()});
  Recorder recorder;
  std::size_t at = 14;
  ASSERT_EQ(reader.feed(std::span(frame).first(at), recorder), std::nullopt);
  EXPECT_FALSE(reader.idle());
  while (at < frame.size()) {
    EXPECT_EQ(reader.frame_remaining(), frame.size() - at);
    ASSERT_NO_FATAL_FAILURE(read_into_place(reader, frame, at, recorder));
  }
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0], "binary:" + std::string(payload.begin(), payload.end()));
  EXPECT_TRUE(reader.idle());
  EXPECT_EQ(reader.frame_remaining(), 0u);
  EXPECT_TRUE(reader.direct_room().empty());
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string letters(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

// A binary message grows only as far as it may unasked; then the reader holds, reads nothing
// more, and goes on as the answer says: grow to a bound, or read the rest only to drop it.
TEST(WsFrameReader, AsksBeforeABinaryMessageGrowsPastItsUnaskedSize) {
  const WsFrameReader::Limits limits{.text = 100, .binary = 1000, .binary_unasked = 10};
  const auto message = client_frame(0x82, bytes_of(letters(30)));
  const auto after = joined({client_frame(0x89, bytes_of("p")), client_frame(0x81, bytes_of("after"))});
  struct Case {
    const char* name;
    Bytes stream;
    std::optional<std::size_t> answer;
    std::vector<std::string> events;
  } const cases[] = {
      {"grows to the bound", message, 30, {"asked:10/30", "binary:" + letters(30), "ping:p", "text:after"}},
      {"dropped unread", message, std::nullopt, {"asked:10/30", "ping:p", "text:after"}},
      {"asked within its second frame",
       joined({client_frame(0x02, bytes_of(letters(8))), client_frame(0x80, bytes_of(letters(20)))}),
       28,
       {"asked:10/28", "binary:" + letters(8) + letters(20), "ping:p", "text:after"}},
      {"a fragment dropped with the rest of its message",
       joined({client_frame(0x02, bytes_of(letters(12))), client_frame(0x80, bytes_of(letters(500)))}),
       std::nullopt,
       {"asked:10/12", "ping:p", "text:after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = joined({c.stream, after});
    for (const std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(chunk);
      WsFrameReader reader(limits);
      Recorder recorder;
      for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const auto part = std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
        ASSERT_EQ(reader.feed(part, recorder), std::nullopt);
        if (reader.held()) {
          ASSERT_EQ(recorder.events.size(), 1u) << "nothing is read while it holds";
          ASSERT_EQ(reader.answer(c.answer, recorder), std::nullopt);
        }
      }
      EXPECT_EQ(recorder.events, c.events);
      EXPECT_TRUE(reader.idle());
    }
  }

  // Text is never asked about; the bound of an answer and the binary limit still hold.
  WsFrameReader reader(limits);
  Recorder recorder;
  EXPECT_EQ(reader.feed(client_frame(0x81, bytes_of(letters(50))), recorder), std::nullopt);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"text:" + letters(50)});
  EXPECT_EQ(
      reader.feed(joined({client_frame(0x02, bytes_of(letters(20))), client_frame(0x80, bytes_of("x"))}), recorder),
      std::nullopt);
  ASSERT_TRUE(reader.held());
  EXPECT_EQ(reader.answer(20, recorder), std::nullopt) << "as large as the first frame said";
  ASSERT_TRUE(reader.held()) << "asked again when it would grow past that";
  EXPECT_EQ(reader.answer(20, recorder), WsCloseCode::too_big);
  WsFrameReader limited(limits);
  EXPECT_EQ(limited.feed(client_frame(0x82, Bytes(1001, 'b')), recorder), WsCloseCode::too_big);
}

// Read straight into place, a large message also stops at its unasked size.
TEST(WsFrameReader, ALargeFrameReadIntoPlaceIsHeldAtItsUnaskedSize) {
  const Bytes payload(300 * 1024, 'z');
  const auto frame = client_frame(0x82, payload);
  WsFrameReader reader({.text = 100, .binary = payload.size(), .binary_unasked = 64 * 1024});
  Recorder recorder;
  std::size_t at = 14;
  ASSERT_EQ(reader.feed(std::span(frame).first(at), recorder), std::nullopt);
  EXPECT_EQ(reader.frame_remaining(), 64u * 1024) << "no room past the unasked size";
  const auto read_until_held = [&] {
    while (!reader.held() && at < frame.size()) ASSERT_NO_FATAL_FAILURE(read_into_place(reader, frame, at, recorder));
  };
  read_until_held();
  ASSERT_TRUE(reader.held());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"asked:65536/307200"});
  EXPECT_EQ(reader.frame_remaining(), 0u);
  EXPECT_EQ(at, 14u + 64 * 1024) << "nothing was read past it";
  ASSERT_EQ(reader.answer(payload.size(), recorder), std::nullopt);
  read_until_held();
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1], "binary:" + std::string(payload.begin(), payload.end()));
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8(bytes_of("plain ascii, longer than eight bytes")));
  EXPECT_TRUE(is_valid_utf8(bytes_of("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80")));
  EXPECT_TRUE(is_valid_utf8(bytes_of("\xf4\x8f\xbf\xbf")));   // U+10FFFF
  EXPECT_FALSE(is_valid_utf8(bytes_of("\xf4\x90\x80\x80")));  // past it
  EXPECT_FALSE(is_valid_utf8(bytes_of("\xe0\x80\xaf")));      // overlong
  EXPECT_FALSE(is_valid_utf8(bytes_of("ab\xe2\x82")));        // cut short
  EXPECT_FALSE(is_valid_utf8(bytes_of("\x80")));              // a lone continuation
  EXPECT_FALSE(is_valid_utf8(bytes_of("\xc3\x28")));
}

}  // namespace
}  // namespace kavro::net
