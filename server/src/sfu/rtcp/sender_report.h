#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sfu/rtcp/receiver_report.h"

namespace kavro::sfu::rtcp {

// SR (RFC 3550 section 6.4.1): sender information and the sender's own reception reports.
struct SenderReport {
  std::uint32_t sender_ssrc = 0;
  std::uint64_t ntp_timestamp = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t octet_count = 0;
  std::vector<ReportBlock> blocks;

  static std::optional<SenderReport> parse(const PacketView& packet);
  void append(Bytes& out) const;
};

}  // namespace kavro::sfu::rtcp
