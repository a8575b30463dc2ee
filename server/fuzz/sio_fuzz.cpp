// Socket.IO decoding: the input is a stream of messages split at \x1e, a leading \x01 marking
// a binary one. Every packet that decodes must encode to messages that decode to it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/sio_packet.h"

using namespace kavro::realtime;

namespace {

bool is_binary_type(SioType type) { return type == SioType::binary_event || type == SioType::binary_ack; }

// A packet sent again: BINARY_* without any bytes left goes out as the plain type.
bool same(const SioPacket& a, const SioPacket& b) {
  const auto plain = [](SioType t) {
    if (t == SioType::binary_event) return SioType::event;
    if (t == SioType::binary_ack) return SioType::ack;
    return t;
  };
  return plain(a.type) == plain(b.type) && a.nsp == b.nsp && a.id == b.id && a.data == b.data;
}

void check_round_trip(const SioPacket& packet) {
  const auto encoded = encode_sio_packet(packet);
  SioDecoder decoder;
  auto step = decoder.feed(encoded.text, false);
  for (const auto& attachment : encoded.attachments) {
    if (!step || *step) __builtin_trap();
    step = decoder.feed(attachment, true);
  }
  if (!step || !*step || !same(**step, packet)) __builtin_trap();
  if (!encoded.attachments.empty() && !is_binary_type((*step)->type)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  SioDecoder decoder;
  while (true) {
    const auto separator = input.find('\x1e');
    std::string_view message = input.substr(0, separator);
    const bool binary = !message.empty() && message.front() == '\x01';
    if (binary) message.remove_prefix(1);
    const auto step = decoder.feed(std::string(message), binary);
    if (!step) break;
    if (*step) check_round_trip(**step);
    if (separator == std::string_view::npos) break;
    input.remove_prefix(separator + 1);
  }
  return 0;
}
