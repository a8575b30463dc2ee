#include "sfu/rtcp/feedback.h"

#include <cstring>

namespace kavro::sfu::rtcp {

std::optional<Feedback> Feedback::parse(const PacketView& packet) {
  if ((packet.type != kRtpFeedback && packet.type != kPayloadFeedback) || packet.body.size() < 8) return std::nullopt;
  Feedback f;
  f.type = packet.type;
  f.format = packet.count;
  f.sender_ssrc = read_u32(packet.body, 0);
  f.media_ssrc = read_u32(packet.body, 4);
  f.fci.assign(packet.body.begin() + 8, packet.body.end());
  return f;
}

void Feedback::append(Bytes& out) const {
  append_header(out, format, type, 8 + ((fci.size() + 3) & ~std::size_t{3}));
  append_u32(out, sender_ssrc);
  append_u32(out, media_ssrc);
  append_bytes(out, fci);
  pad_to_4(out);
}

bool Feedback::is_remb() const {
  return type == kPayloadFeedback && format == kAppLayer && fci.size() >= 4 && std::memcmp(fci.data(), "REMB", 4) == 0;
}

std::optional<std::vector<NackItem>> parse_nack(ByteView fci) {
  if (fci.empty() || fci.size() % 4 != 0) return std::nullopt;
  std::vector<NackItem> items;
  for (std::size_t at = 0; at < fci.size(); at += 4) items.push_back({read_u16(fci, at), read_u16(fci, at + 2)});
  return items;
}

std::optional<std::vector<FirEntry>> parse_fir(ByteView fci) {
  if (fci.empty() || fci.size() % 8 != 0) return std::nullopt;
  std::vector<FirEntry> entries;
  for (std::size_t at = 0; at < fci.size(); at += 8) entries.push_back({read_u32(fci, at), fci[at + 4]});
  return entries;
}

Bytes write_fir(const std::vector<FirEntry>& entries) {
  Bytes fci;
  for (const auto& e : entries) {
    append_u32(fci, e.ssrc);
    append_u8(fci, e.sequence);
    append_u24(fci, 0);
  }
  return fci;
}

}  // namespace kavro::sfu::rtcp
