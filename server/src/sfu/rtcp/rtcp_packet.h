#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sfu/byte_io.h"

namespace kavro::sfu::rtcp {

// Packet types (RFC 3550 section 12.1, RFC 4585 section 6.1, RFC 3611).
enum Type : std::uint8_t {
  kSenderReport = 200,
  kReceiverReport = 201,
  kSourceDescription = 202,
  kBye = 203,
  kApplication = 204,
  kRtpFeedback = 205,
  kPayloadFeedback = 206,
  kExtendedReport = 207,
};

// One packet of a compound: the five-bit count (or feedback format), the type, and the bytes
// after the four-byte common header with any padding removed.
struct PacketView {
  std::uint8_t count;
  std::uint8_t type;
  ByteView body;
};

// Splits a compound packet (section 6.1); nullopt when any length or version is wrong. Reduced-size
// packets (RFC 5506) are accepted: the first packet need not be a report.
std::optional<std::vector<PacketView>> split_compound(ByteView data);

// The common header for a body of `body_size` bytes (a multiple of four).
void append_header(Bytes& out, std::uint8_t count, std::uint8_t type, std::size_t body_size);

// RFC 5761 section 4: RTCP types 192-223 in the second byte, where RTP has marker and type.
inline bool is_rtcp(ByteView data) { return data.size() >= 4 && data[1] >= 192 && data[1] <= 223; }

}  // namespace kavro::sfu::rtcp
