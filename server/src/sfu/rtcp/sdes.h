#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfu/rtcp/rtcp_packet.h"

namespace kavro::sfu::rtcp {

// SDES (RFC 3550 section 6.5). Only CNAME matters to us; other items are read and dropped.
struct SourceDescription {
  static constexpr std::uint8_t kCname = 1;

  struct Chunk {
    std::uint32_t ssrc = 0;
    std::string cname;  // empty when the chunk had none
  };
  std::vector<Chunk> chunks;

  static std::optional<SourceDescription> parse(const PacketView& packet);
  // Writes each chunk with its CNAME item.
  void append(Bytes& out) const;
};

}  // namespace kavro::sfu::rtcp
