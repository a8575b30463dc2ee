#include "net/ws_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace kavro::net {
namespace {

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kMaskBit = 0x80;
// A large frame is read into place a part at a time, never zero-filled ahead of its bytes.
constexpr std::size_t kDirectPart = 1024 * 1024;

bool is_control(WsOpcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

bool is_known(std::uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa); }

// The codes a peer may send in a close frame (RFC 6455, 7.4).
bool is_sendable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// The header bytes a frame needs, once its first two are in.
std::size_t header_size(const std::array<std::uint8_t, 14>& head) {
  const std::uint8_t length = head[1] & 0x7f;
  return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head[1] & kMaskBit) ? 4 : 0);
}

}  // namespace

WsFrameHeader ws_frame_header(WsOpcode opcode, std::uint64_t payload_size) {
  WsFrameHeader header;
  header.bytes[0] = kFin | static_cast<std::uint8_t>(opcode);
  if (payload_size < 126) {
    header.bytes[1] = static_cast<std::uint8_t>(payload_size);
    header.size = 2;
  } else if (payload_size <= 0xffff) {
    header.bytes[1] = 126;
    header.bytes[2] = static_cast<std::uint8_t>(payload_size >> 8);
    header.bytes[3] = static_cast<std::uint8_t>(payload_size);
    header.size = 4;
  } else {
    header.bytes[1] = 127;
    for (int i = 0; i < 8; ++i) header.bytes[2 + i] = static_cast<std::uint8_t>(payload_size >> (56 - 8 * i));
    header.size = 10;
  }
  return header;
}

std::array<std::uint8_t, 2> ws_close_payload(WsCloseCode code) {
  const auto value = static_cast<std::uint16_t>(code);
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    std::size_t valid = 0;
    const std::size_t length =
        base::utf8_sequence({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}, 0, valid);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::optional<WsCloseCode> WsFrameReader::fail(WsCloseCode code) {
  state_ = State::done;
  message_ = {};
  return code;
}

void WsFrameReader::unmask(std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) data[i] ^= mask_[(mask_offset_ + i) & 3];
  mask_offset_ = (mask_offset_ + size) & 3;
}

std::optional<WsCloseCode> WsFrameReader::feed(std::span<const std::uint8_t> bytes, Listener& listener) {
  if (state_ == State::held) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return std::nullopt;
  }
  std::size_t at = 0;
  while (at < bytes.size() && state_ != State::done) {
    if (state_ == State::header) {
      const std::size_t want = head_size_ < 2 ? 2 : header_size(head_);
      const std::size_t take = std::min(want - head_size_, bytes.size() - at);
      std::memcpy(head_.data() + head_size_, bytes.data() + at, take);
      head_size_ += take;
      at += take;
      if (head_size_ >= 2 && head_size_ == header_size(head_)) {
        if (auto error = take_header(listener)) return error;
      }
      continue;
    }
    if (hold_at_ceiling(bytes.subspan(at), listener)) return std::nullopt;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(room(), bytes.size() - at));
    std::uint8_t* target = nullptr;
    if (is_control(opcode_)) {
      target = control_.data() + control_size_;
      control_size_ += take;
    } else if (!dropping_) {
      const std::size_t filled = message_.size();
      message_.resize(filled + take);
      target = message_.data() + filled;
    }
    if (target) {
      std::memcpy(target, bytes.data() + at, take);
      unmask(target, take);
    }
    remaining_ -= take;
    at += take;
    if (remaining_ == 0) {
      if (auto error = end_frame(listener)) return error;
    }
  }
  return std::nullopt;
}

std::uint64_t WsFrameReader::room() const {
  if (is_control(opcode_) || !binary_ || dropping_) return remaining_;
  return std::min<std::uint64_t>(remaining_, ceiling_ - std::min(ceiling_, message_.size()));
}

bool WsFrameReader::hold_at_ceiling(std::span<const std::uint8_t> rest, Listener& listener) {
  if (state_ != State::payload || is_control(opcode_) || !binary_ || dropping_ || remaining_ == 0 ||
      message_.size() < ceiling_)
    return false;
  state_ = State::held;
  held_.assign(rest.begin(), rest.end());
  listener.on_binary_head(message_, message_.size() + remaining_);
  return true;
}

std::optional<WsCloseCode> WsFrameReader::answer(std::optional<std::size_t> ceiling, Listener& listener) {
  if (state_ != State::held) return std::nullopt;
  state_ = State::payload;
  if (!ceiling) {
    dropping_ = true;
    message_ = {};
  } else {
    if (*ceiling <= message_.size()) return fail(WsCloseCode::too_big);
    ceiling_ = std::min(*ceiling, limits_.binary);
    message_.reserve(message_.size() + static_cast<std::size_t>(room()));
  }
  const auto rest = std::exchange(held_, {});
  return feed(rest, listener);
}

std::uint64_t WsFrameReader::frame_remaining() const {
  return state_ == State::payload && !is_control(opcode_) && !dropping_ ? room() : 0;
}

std::span<std::uint8_t> WsFrameReader::direct_room() {
  if (frame_remaining() == 0) return {};
  const std::size_t filled = message_.size();
  const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(room(), kDirectPart));
  message_.resize(filled + part);
  direct_from_ = filled;
  return {message_.data() + filled, part};
}

std::optional<WsCloseCode> WsFrameReader::commit(std::size_t bytes, Listener& listener) {
  unmask(message_.data() + direct_from_, bytes);
  message_.resize(direct_from_ + bytes);
  remaining_ -= bytes;
  if (remaining_ == 0) return end_frame(listener);
  hold_at_ceiling({}, listener);
  return std::nullopt;
}

std::optional<WsCloseCode> WsFrameReader::take_header(Listener& listener) {
  head_size_ = 0;
  const std::uint8_t first = head_[0];
  const std::uint8_t second = head_[1];
  const std::uint8_t opcode = first & 0x0f;
  // No extension was agreed, so no reserved bit may be set; a client must mask (RFC 6455, 5.1).
  if ((first & kReservedBits) || !is_known(opcode) || !(second & kMaskBit)) return fail(WsCloseCode::protocol_error);
  std::uint64_t length = second & 0x7f;
  std::size_t at = 2;
  if (length == 126) {
    length = static_cast<std::uint64_t>(head_[2]) << 8 | head_[3];
    at = 4;
    if (length < 126) return fail(WsCloseCode::protocol_error);
  } else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = length << 8 | head_[2 + i];
    at = 10;
    if (length <= 0xffff || (length >> 63)) return fail(WsCloseCode::protocol_error);
  }
  std::memcpy(mask_.data(), head_.data() + at, 4);
  mask_offset_ = 0;
  opcode_ = static_cast<WsOpcode>(opcode);
  fin_ = (first & kFin) != 0;
  remaining_ = length;
  if (is_control(opcode_)) {
    if (!fin_ || length > control_.size()) return fail(WsCloseCode::protocol_error);
    control_size_ = 0;
  } else {
    if ((opcode_ == WsOpcode::continuation) != in_message_) return fail(WsCloseCode::protocol_error);
    if (!in_message_) {
      in_message_ = true;
      binary_ = opcode_ == WsOpcode::binary;
      ceiling_ = binary_ ? limits_.binary_unasked : SIZE_MAX;
      dropping_ = false;
    }
    const std::size_t limit = binary_ ? limits_.binary : limits_.text;
    if (length > limit - std::min(limit, message_.size())) return fail(WsCloseCode::too_big);
    // A large binary message is kept only as far as it may grow unasked.
    if (!dropping_) message_.reserve(message_.size() + static_cast<std::size_t>(room()));
  }
  state_ = State::payload;
  if (remaining_ == 0) return end_frame(listener);
  return std::nullopt;
}

std::optional<WsCloseCode> WsFrameReader::end_frame(Listener& listener) {
  state_ = State::header;
  const std::span<const std::uint8_t> control(control_.data(), control_size_);
  switch (opcode_) {
    case WsOpcode::ping:
      listener.on_ping(control);
      return std::nullopt;
    case WsOpcode::pong:
      return std::nullopt;
    case WsOpcode::close: {
      if (control.size() == 1) return fail(WsCloseCode::protocol_error);
      std::optional<std::uint16_t> code;
      if (control.size() >= 2) {
        code = static_cast<std::uint16_t>(control[0] << 8 | control[1]);
        if (!is_sendable_close_code(*code)) return fail(WsCloseCode::protocol_error);
        if (!is_valid_utf8(control.subspan(2))) return fail(WsCloseCode::invalid_payload);
      }
      state_ = State::done;
      message_ = {};
      listener.on_close(code);
      return std::nullopt;
    }
    case WsOpcode::continuation:
    case WsOpcode::text:
    case WsOpcode::binary:
      break;
  }
  if (!fin_) return std::nullopt;
  in_message_ = false;
  if (std::exchange(dropping_, false)) return std::nullopt;
  if (!binary_ && !is_valid_utf8(message_)) return fail(WsCloseCode::invalid_payload);
  listener.on_message(binary_, std::exchange(message_, {}));
  return std::nullopt;
}

}  // namespace kavro::net
