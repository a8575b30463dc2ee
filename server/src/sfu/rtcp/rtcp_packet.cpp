#include "sfu/rtcp/rtcp_packet.h"

namespace kavro::sfu::rtcp {

std::optional<std::vector<PacketView>> split_compound(ByteView data) {
  std::vector<PacketView> packets;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4 || (data[at] >> 6) != 2) return std::nullopt;
    const std::size_t size = 4 * (std::size_t{read_u16(data, at + 2)} + 1);
    if (data.size() - at < size) return std::nullopt;
    std::size_t body_size = size - 4;
    if (data[at] & 0x20) {
      // Only the last packet of a compound may be padded (section 6.4.1).
      const std::size_t padding = data[at + size - 1];
      if (at + size != data.size() || padding == 0 || padding > body_size) return std::nullopt;
      body_size -= padding;
    }
    packets.push_back({static_cast<std::uint8_t>(data[at] & 0x1F), data[at + 1], data.subspan(at + 4, body_size)});
    at += size;
  }
  if (packets.empty()) return std::nullopt;
  return packets;
}

void append_header(Bytes& out, std::uint8_t count, std::uint8_t type, std::size_t body_size) {
  out.push_back(static_cast<std::uint8_t>(0x80 | (count & 0x1F)));
  out.push_back(type);
  append_u16(out, static_cast<std::uint16_t>(body_size / 4));
}

}  // namespace kavro::sfu::rtcp
