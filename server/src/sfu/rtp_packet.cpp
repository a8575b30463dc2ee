#include "sfu/rtp_packet.h"

namespace kavro::sfu {
namespace {

constexpr std::uint16_t kOneByteProfile = 0xBEDE;
constexpr std::uint16_t kTwoByteProfileMask = 0xFFF0;
constexpr std::uint16_t kTwoByteProfile = 0x1000;

// RFC 8285 section 4.2: id 1-14, one to sixteen bytes; id 0 is padding, 15 ends the block.
bool parse_one_byte(ByteView block, std::vector<RtpPacket::Extension>& out) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::uint8_t id = block[at] >> 4;
    if (block[at] == 0) {
      ++at;
      continue;
    }
    if (id == 15) break;
    const std::size_t length = (block[at] & 0x0F) + 1u;
    if (block.size() - at - 1 < length) return false;
    out.push_back({id, block.subspan(at + 1, length)});
    at += 1 + length;
  }
  return true;
}

// Section 4.3: id and length bytes; id 0 is padding.
bool parse_two_byte(ByteView block, std::vector<RtpPacket::Extension>& out) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::uint8_t id = block[at];
    if (id == 0) {
      ++at;
      continue;
    }
    if (block.size() - at < 2) return false;
    const std::size_t length = block[at + 1];
    if (block.size() - at - 2 < length) return false;
    out.push_back({id, block.subspan(at + 2, length)});
    at += 2 + length;
  }
  return true;
}

}  // namespace

std::optional<RtpPacket> RtpPacket::parse(ByteView data) {
  if (data.size() < 12 || (data[0] >> 6) != 2) return std::nullopt;
  RtpPacket p(data);
  const std::size_t csrc_count = data[0] & 0x0F;
  p.csrc_end_ = 12 + 4 * csrc_count;
  if (data.size() < p.csrc_end_) return std::nullopt;
  p.body_offset_ = p.csrc_end_;

  if (data[0] & 0x10) {
    if (data.size() < p.csrc_end_ + 4) return std::nullopt;
    const std::uint16_t profile = read_u16(data, p.csrc_end_);
    const std::size_t length = 4 * std::size_t{read_u16(data, p.csrc_end_ + 2)};
    const std::size_t start = p.csrc_end_ + 4;
    if (data.size() - start < length) return std::nullopt;
    const ByteView block = data.subspan(start, length);
    if (profile == kOneByteProfile) {
      if (!parse_one_byte(block, p.extensions_)) return std::nullopt;
    } else if ((profile & kTwoByteProfileMask) == kTwoByteProfile) {
      if (!parse_two_byte(block, p.extensions_)) return std::nullopt;
    }  // another profile's extension is skipped whole
    p.body_offset_ = start + length;
  }

  if (data[0] & 0x20) {
    // The last byte counts the padding, itself included (section 5.1).
    const std::size_t padding = data.back();
    if (padding == 0 || data.size() - p.body_offset_ < padding) return std::nullopt;
  }
  return p;
}

std::optional<ByteView> RtpPacket::extension(std::uint8_t id) const {
  for (const auto& e : extensions_) {
    if (e.id == id) return e.value;
  }
  return std::nullopt;
}

Bytes RtpPacket::rewritten(const RtpRewrite& rewrite) const {
  // The receiver's extensions, in the one-byte form: we only ever give ids 1-14.
  Bytes block;
  const auto add = [&block](std::uint8_t id, ByteView value) {
    if (id == 0 || id > 14 || value.empty() || value.size() > 16) return;
    block.push_back(static_cast<std::uint8_t>((id << 4) | (value.size() - 1)));
    append_bytes(block, value);
  };
  if (rewrite.extension_ids) {
    for (const auto& e : extensions_) add((*rewrite.extension_ids)[e.id], e.value);
  }
  if (rewrite.mid_id != 0) {
    add(rewrite.mid_id, ByteView(reinterpret_cast<const std::uint8_t*>(rewrite.mid.data()), rewrite.mid.size()));
  }
  pad_to_4(block);

  Bytes out;
  out.reserve(data_.size() + block.size() + 4);
  out.insert(out.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(csrc_end_));
  out[0] = static_cast<std::uint8_t>(block.empty() ? out[0] & ~0x10 : out[0] | 0x10);
  out[1] = static_cast<std::uint8_t>((out[1] & 0x80) | (rewrite.payload_type & 0x7F));
  write_u32(out, 8, rewrite.ssrc);
  if (!block.empty()) {
    append_u16(out, kOneByteProfile);
    append_u16(out, static_cast<std::uint16_t>(block.size() / 4));
    append_bytes(out, block);
  }
  append_bytes(out, body());
  return out;
}

}  // namespace kavro::sfu
