#include "sfu/rtcp/sdes.h"

namespace kavro::sfu::rtcp {

std::optional<SourceDescription> SourceDescription::parse(const PacketView& packet) {
  if (packet.type != kSourceDescription) return std::nullopt;
  SourceDescription sdes;
  const ByteView b = packet.body;
  std::size_t at = 0;
  for (std::size_t i = 0; i < packet.count; ++i) {
    if (b.size() - at < 4) return std::nullopt;
    Chunk chunk;
    chunk.ssrc = read_u32(b, at);
    at += 4;
    // Items up to a zero type byte, then padding to the next 32-bit boundary.
    for (;;) {
      if (at >= b.size()) return std::nullopt;
      const std::uint8_t item = b[at];
      if (item == 0) break;
      if (b.size() - at < 2 || b.size() - at - 2 < b[at + 1]) return std::nullopt;
      if (item == kCname) chunk.cname.assign(reinterpret_cast<const char*>(b.data() + at + 2), b[at + 1]);
      at += 2 + std::size_t{b[at + 1]};
    }
    at = (at + 4) & ~std::size_t{3};
    if (at > b.size()) return std::nullopt;
    sdes.chunks.push_back(std::move(chunk));
  }
  return sdes;
}

void SourceDescription::append(Bytes& out) const {
  Bytes body;
  for (const auto& chunk : chunks) {
    append_u32(body, chunk.ssrc);
    const std::size_t length = std::min<std::size_t>(chunk.cname.size(), 255);
    if (length) {
      body.push_back(kCname);
      body.push_back(static_cast<std::uint8_t>(length));
      body.insert(body.end(), chunk.cname.begin(), chunk.cname.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // The terminating zero, then zeros to the boundary.
    body.push_back(0);
    pad_to_4(body);
  }
  append_header(out, static_cast<std::uint8_t>(chunks.size()), kSourceDescription, body.size());
  append_bytes(out, body);
}

}  // namespace kavro::sfu::rtcp
