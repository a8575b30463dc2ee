#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/json_text.h"
#include "realtime/parse_result.h"

namespace kavro::realtime {

// Socket.IO protocol 5 packet types: the first character of the packet.
enum class SioType : std::uint8_t {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connect_error = 4,
  binary_event = 5,
  binary_ack = 6,
};

enum class SioError {
  bad_type = 1,
  bad_attachments,
  too_many_attachments,
  bad_namespace,
  bad_id,
  bad_json,
  bad_payload,
  unexpected_binary,
  unexpected_text,
  bad_placeholder,
  attachments_too_large,
};

struct SioLimits {
  std::size_t max_attachments = 16;
  std::size_t max_namespace_bytes = 128;
  std::size_t max_json_depth = net::kMaxJsonDepth;
  // What the attachments of one packet may hold together.
  std::size_t max_attachment_bytes = 1'000'000;
};

// Bytes travel inside `data` as nlohmann binary values; on the wire they are attachments
// referenced by {"_placeholder":true,"num":N}.
struct SioPacket {
  SioType type = SioType::event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  std::optional<nlohmann::json> data;
  std::size_t attachments = 0;  // while decoding: the binary messages still to come

  bool operator==(const SioPacket&) const = default;
};

// Decodes the text of one packet:
//   <type>[<attachments>-][<namespace>,][<id>][<json>]
// and checks its payload for the type (an object or nothing for CONNECT, nothing for
// DISCONNECT, a non-empty array that starts with an event name for events, an array for acks).
ParseResult<SioPacket, SioError> parse_sio_packet(std::string_view text, const SioLimits& limits = {});

// Bytes as a JSON binary value keeps them.
using Bytes = std::vector<std::uint8_t>;

// Replaces the placeholders in data with the attachments they number, each used once and moved
// into place.
bool attach_buffers(nlohmann::json& data, std::vector<Bytes> buffers);

// Turns a connection's stream of Engine.IO messages into packets, gathering the binary
// attachments that follow a binary packet. Pure: no I/O, so it is fuzzed as it is.
class SioDecoder {
 public:
  explicit SioDecoder(SioLimits limits = {}) : limits_(limits) {}

  // A finished packet, nothing while attachments are due, or an error (the connection must
  // then close: the stream cannot be resynchronised).
  ParseResult<std::optional<SioPacket>, SioError> feed(std::string message, bool binary);
  // A binary message: it becomes its attachment as it is.
  ParseResult<std::optional<SioPacket>, SioError> feed(Bytes bytes);

  // Replaces SioLimits::max_attachment_bytes; 0 refuses every binary packet. May change while a
  // packet's attachments come in (the caller bounds each event's on its own).
  void set_max_attachment_bytes(std::size_t bytes) { limits_.max_attachment_bytes = bytes; }
  bool awaiting_attachments() const { return pending_.has_value() || dropping_ > 0; }
  // The packet whose attachments are due, and what they may still add.
  const SioPacket* pending() const { return pending_ ? &*pending_ : nullptr; }
  // How many of the pending packet's attachments are in.
  std::size_t attachments_in() const { return buffers_.size(); }
  std::size_t attachment_room() const {
    return limits_.max_attachment_bytes - std::min(limits_.max_attachment_bytes, buffered_bytes_);
  }
  // The next attachment is dropped unread: the packet it belongs to is given up, and the
  // attachments it announced after that one are taken and dropped as they come.
  void drop_attachment();

 private:
  SioLimits limits_;
  std::optional<SioPacket> pending_;
  std::vector<Bytes> buffers_;
  std::size_t buffered_bytes_ = 0;
  std::size_t dropping_ = 0;
};

struct EncodedSio {
  std::string text;
  std::vector<std::string> attachments;
};

// Encodes a packet; binary values in its data become attachments, and an EVENT or ACK that
// holds any becomes a BINARY_EVENT or BINARY_ACK.
EncodedSio encode_sio_packet(const SioPacket& packet);

}  // namespace kavro::realtime
