#include "sfu/rtcp/sender_report.h"

namespace kavro::sfu::rtcp {

std::optional<SenderReport> SenderReport::parse(const PacketView& packet) {
  if (packet.type != kSenderReport || packet.body.size() < 24 + packet.count * ReportBlock::kSize) {
    return std::nullopt;
  }
  SenderReport sr;
  sr.sender_ssrc = read_u32(packet.body, 0);
  sr.ntp_timestamp = read_u64(packet.body, 4);
  sr.rtp_timestamp = read_u32(packet.body, 12);
  sr.packet_count = read_u32(packet.body, 16);
  sr.octet_count = read_u32(packet.body, 20);
  for (std::size_t i = 0; i < packet.count; ++i) {
    sr.blocks.push_back(ReportBlock::read(packet.body.subspan(24 + i * ReportBlock::kSize, ReportBlock::kSize)));
  }
  return sr;
}

void SenderReport::append(Bytes& out) const {
  append_header(out, static_cast<std::uint8_t>(blocks.size()), kSenderReport, 24 + blocks.size() * ReportBlock::kSize);
  append_u32(out, sender_ssrc);
  append_u64(out, ntp_timestamp);
  append_u32(out, rtp_timestamp);
  append_u32(out, packet_count);
  append_u32(out, octet_count);
  for (const auto& b : blocks) b.append(out);
}

}  // namespace kavro::sfu::rtcp
