#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sfu/rtcp/rtcp_packet.h"

namespace kavro::sfu::rtcp {

// BYE (RFC 3550 section 6.6). The optional reason text is dropped.
struct Bye {
  std::vector<std::uint32_t> ssrcs;

  static std::optional<Bye> parse(const PacketView& packet);
  void append(Bytes& out) const;
};

}  // namespace kavro::sfu::rtcp
