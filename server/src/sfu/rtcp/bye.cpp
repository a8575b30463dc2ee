#include "sfu/rtcp/bye.h"

namespace kavro::sfu::rtcp {

std::optional<Bye> Bye::parse(const PacketView& packet) {
  if (packet.type != kBye || packet.body.size() < 4 * std::size_t{packet.count}) return std::nullopt;
  Bye bye;
  for (std::size_t i = 0; i < packet.count; ++i) bye.ssrcs.push_back(read_u32(packet.body, 4 * i));
  const std::size_t rest = packet.body.size() - 4 * std::size_t{packet.count};
  if (rest > 0 && rest - 1 < packet.body[4 * std::size_t{packet.count}]) return std::nullopt;
  return bye;
}

void Bye::append(Bytes& out) const {
  append_header(out, static_cast<std::uint8_t>(ssrcs.size()), kBye, 4 * ssrcs.size());
  for (auto ssrc : ssrcs) append_u32(out, ssrc);
}

}  // namespace kavro::sfu::rtcp
