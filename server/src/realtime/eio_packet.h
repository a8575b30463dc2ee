#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/parse_result.h"

namespace kavro::realtime {

// Engine.IO protocol 4 packet types: the first character of a text packet.
enum class EioType : std::uint8_t { open = 0, close = 1, ping = 2, pong = 3, message = 4, upgrade = 5, noop = 6 };

enum class EioError { empty = 1, unknown_type, bad_base64, empty_payload };

struct EioPacket {
  EioType type = EioType::message;
  std::string data;
  bool binary = false;  // a message of bytes (only messages carry bytes)

  bool operator==(const EioPacket&) const = default;
};

// Polling payloads separate packets with the record separator.
inline constexpr char kRecordSeparator = '\x1e';

// One text packet: a type digit then its data, or "b" then base64 bytes (a binary message).
ParseResult<EioPacket, EioError> parse_eio_packet(std::string_view text);
// A polling request body: one packet or several separated by \x1e. Any bad packet fails it all.
ParseResult<std::vector<EioPacket>, EioError> parse_eio_payload(std::string_view body);

// A packet ready for either transport: text packets hold their type digit first, binary ones the
// bytes alone. Shared so that one encoding serves every receiver of a broadcast.
struct EioFrame {
  std::shared_ptr<const std::string> bytes;
  bool binary = false;

  static EioFrame text(EioType type, std::string_view data = {});
  static EioFrame bytes_of(std::string data);
};

// The text form of a frame inside a polling payload ("b" and base64 for bytes).
std::string polling_form(const EioFrame& frame);
// A polling response body.
std::string encode_eio_payload(std::span<const EioFrame> frames);

}  // namespace kavro::realtime
