#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sfu/rtcp/rtcp_packet.h"

namespace kavro::sfu::rtcp {

// One reception report block (RFC 3550 section 6.4.1), about the stream with `ssrc`.
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;
  std::uint32_t cumulative_lost = 0;  // 24 bits, as sent
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;
  std::uint32_t last_sender_report = 0;
  std::uint32_t delay_since_last_sender_report = 0;

  static constexpr std::size_t kSize = 24;
  static ReportBlock read(ByteView bytes);
  void append(Bytes& out) const;
};

// RR (section 6.4.2).
struct ReceiverReport {
  std::uint32_t sender_ssrc = 0;
  std::vector<ReportBlock> blocks;

  static std::optional<ReceiverReport> parse(const PacketView& packet);
  void append(Bytes& out) const;
};

}  // namespace kavro::sfu::rtcp
