#include "realtime/eio_packet.h"

#include "realtime/base64.h"

namespace kavro::realtime {

ParseResult<EioPacket, EioError> parse_eio_packet(std::string_view text) {
  if (text.empty()) return EioError::empty;
  if (text.front() == 'b') {
    auto bytes = base64_decode(text.substr(1));
    if (!bytes) return EioError::bad_base64;
    return EioPacket{EioType::message, std::move(*bytes), true};
  }
  const char type = text.front();
  if (type < '0' || type > '6') return EioError::unknown_type;
  return EioPacket{static_cast<EioType>(type - '0'), std::string(text.substr(1)), false};
}

ParseResult<std::vector<EioPacket>, EioError> parse_eio_payload(std::string_view body) {
  if (body.empty()) return EioError::empty_payload;
  std::vector<EioPacket> packets;
  while (true) {
    const auto separator = body.find(kRecordSeparator);
    auto packet = parse_eio_packet(body.substr(0, separator));
    if (!packet) return packet.error();
    packets.push_back(std::move(*packet));
    if (separator == std::string_view::npos) break;
    body.remove_prefix(separator + 1);
  }
  return packets;
}

EioFrame EioFrame::text(EioType type, std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size() + 1);
  bytes.push_back(static_cast<char>('0' + static_cast<int>(type)));
  bytes.append(data);
  return EioFrame{std::make_shared<const std::string>(std::move(bytes)), false};
}

EioFrame EioFrame::bytes_of(std::string data) {
  return EioFrame{std::make_shared<const std::string>(std::move(data)), true};
}

std::string polling_form(const EioFrame& frame) {
  if (!frame.binary) return *frame.bytes;
  std::string text(1, 'b');
  text += base64_encode(*frame.bytes);
  return text;
}

std::string encode_eio_payload(std::span<const EioFrame> frames) {
  std::string body;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) body.push_back(kRecordSeparator);
    body += polling_form(frames[i]);
  }
  return body;
}

}  // namespace kavro::realtime
