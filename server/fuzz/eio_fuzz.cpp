// Engine.IO decoding: any bytes as a polling body and as one packet. What decodes must encode
// back to something that decodes to the same packets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "realtime/eio_packet.h"

using namespace kavro::realtime;

namespace {

EioFrame frame_of(const EioPacket& packet) {
  return packet.binary ? EioFrame::bytes_of(packet.data) : EioFrame::text(packet.type, packet.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto packet = parse_eio_packet(input)) {
    const auto again = parse_eio_packet(polling_form(frame_of(*packet)));
    if (!again || !(*again == *packet)) __builtin_trap();
  }

  if (const auto packets = parse_eio_payload(input)) {
    std::vector<EioFrame> frames;
    for (const auto& packet : *packets) frames.push_back(frame_of(packet));
    const auto again = parse_eio_payload(encode_eio_payload(frames));
    // A text packet's data may hold the separator; it then splits into more packets on the way
    // back, as it would on the wire. Only payloads without one must come back the same.
    bool separator_in_data = false;
    for (const auto& packet : *packets)
      separator_in_data |= !packet.binary && packet.data.find(kRecordSeparator) != std::string::npos;
    if (!separator_in_data && (!again || *again != *packets)) __builtin_trap();
  }
  return 0;
}
