#include "sfu/rtcp/receiver_report.h"

namespace kavro::sfu::rtcp {

ReportBlock ReportBlock::read(ByteView b) {
  ReportBlock r;
  r.ssrc = read_u32(b, 0);
  r.fraction_lost = b[4];
  r.cumulative_lost = read_u24(b, 5);
  r.highest_sequence = read_u32(b, 8);
  r.jitter = read_u32(b, 12);
  r.last_sender_report = read_u32(b, 16);
  r.delay_since_last_sender_report = read_u32(b, 20);
  return r;
}

void ReportBlock::append(Bytes& out) const {
  append_u32(out, ssrc);
  append_u8(out, fraction_lost);
  append_u24(out, cumulative_lost);
  append_u32(out, highest_sequence);
  append_u32(out, jitter);
  append_u32(out, last_sender_report);
  append_u32(out, delay_since_last_sender_report);
}

std::optional<ReceiverReport> ReceiverReport::parse(const PacketView& packet) {
  // Profile-specific extensions may follow the blocks; they are not ours to forward.
  if (packet.type != kReceiverReport || packet.body.size() < 4 + packet.count * ReportBlock::kSize) {
    return std::nullopt;
  }
  ReceiverReport rr;
  rr.sender_ssrc = read_u32(packet.body, 0);
  for (std::size_t i = 0; i < packet.count; ++i) {
    rr.blocks.push_back(ReportBlock::read(packet.body.subspan(4 + i * ReportBlock::kSize, ReportBlock::kSize)));
  }
  return rr;
}

void ReceiverReport::append(Bytes& out) const {
  append_header(out, static_cast<std::uint8_t>(blocks.size()), kReceiverReport, 4 + blocks.size() * ReportBlock::kSize);
  append_u32(out, sender_ssrc);
  for (const auto& b : blocks) b.append(out);
}

}  // namespace kavro::sfu::rtcp
