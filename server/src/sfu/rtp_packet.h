#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sfu/byte_io.h"

namespace kavro::sfu {

// How a forwarded packet is rewritten for one receiver.
struct RtpRewrite {
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  // Header extension ids of the sender mapped to the receiver's ids; 0 drops the element.
  const std::array<std::uint8_t, 256>* extension_ids = nullptr;
  // The receiver's id of the MID extension (RFC 8843) and its value there; id 0 sends none.
  std::uint8_t mid_id = 0;
  std::string_view mid;
};

// A view of one RTP packet (RFC 3550 section 5.1) with its header extension elements (RFC 8285).
// The bytes must outlive it.
class RtpPacket {
 public:
  struct Extension {
    std::uint8_t id;
    ByteView value;
  };

  static std::optional<RtpPacket> parse(ByteView data);

  bool marker() const { return (data_[1] & 0x80) != 0; }
  std::uint8_t payload_type() const { return data_[1] & 0x7F; }
  std::uint16_t sequence_number() const { return read_u16(data_, 2); }
  std::uint32_t timestamp() const { return read_u32(data_, 4); }
  std::uint32_t ssrc() const { return read_u32(data_, 8); }
  const std::vector<Extension>& extensions() const { return extensions_; }
  std::optional<ByteView> extension(std::uint8_t id) const;
  // Payload and any padding, as sent.
  ByteView body() const { return data_.subspan(body_offset_); }

  // A copy for another receiver: new SSRC and payload type, the extensions it negotiated.
  // Sequence numbers and timestamps stay: each forwarded stream has exactly one source.
  Bytes rewritten(const RtpRewrite& rewrite) const;

 private:
  explicit RtpPacket(ByteView data) : data_(data) {}

  ByteView data_;
  std::size_t csrc_end_ = 12;  // end of the fixed header and CSRC list
  std::size_t body_offset_ = 12;
  std::vector<Extension> extensions_;
};

}  // namespace kavro::sfu
