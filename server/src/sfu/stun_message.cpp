#include "sfu/stun_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace kavro::sfu {
namespace {

using boost::asio::ip::udp;

constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kIntegritySize = 20;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// The CRC-32 of ISO 3309 that FINGERPRINT uses.
std::uint32_t crc32(ByteView data) {
  static constexpr auto table = make_crc_table();
  std::uint32_t c = 0xFFFFFFFFu;
  for (auto byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, kIntegritySize> hmac_sha1(std::string_view key, ByteView data) {
  std::array<std::uint8_t, kIntegritySize> out{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

// The message type field: method bits interleaved with the two class bits (section 6).
std::uint16_t encode_type(std::uint16_t method, stun::MessageClass c) {
  const auto cls = static_cast<std::uint16_t>(c);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                    ((cls & 0x1) << 4) | ((cls & 0x2) << 7));
}

// Header copy whose length field counts up to and including an attribute of `attribute_size`
// bytes placed at `attribute_offset`: how integrity and fingerprint are computed.
Bytes prefix_with_length(ByteView raw, std::size_t attribute_offset, std::size_t attribute_size) {
  Bytes prefix(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(attribute_offset));
  write_u16(prefix, 2, static_cast<std::uint16_t>(attribute_offset + attribute_size - stun::kHeaderSize));
  return prefix;
}

}  // namespace

bool looks_like_stun(ByteView data) {
  return data.size() >= stun::kHeaderSize && (data[0] & 0xC0) == 0 && read_u32(data, 4) == stun::kMagicCookie;
}

std::optional<StunMessage> StunMessage::parse(ByteView data) {
  if (!looks_like_stun(data)) return std::nullopt;
  const std::uint16_t type = read_u16(data, 0);
  const std::uint16_t length = read_u16(data, 2);
  if (length % 4 != 0 || data.size() != stun::kHeaderSize + length) return std::nullopt;

  StunMessage m;
  m.raw_.assign(data.begin(), data.end());
  m.method_ = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.class_ = static_cast<stun::MessageClass>(((type >> 4) & 0x1) | ((type >> 7) & 0x2));
  std::memcpy(m.transaction_id_.data(), data.data() + 8, m.transaction_id_.size());

  bool after_integrity = false;
  std::size_t at = stun::kHeaderSize;
  while (at < data.size()) {
    if (data.size() - at < 4) return std::nullopt;
    const std::uint16_t attr_type = read_u16(data, at);
    const std::uint16_t attr_length = read_u16(data, at + 2);
    const std::size_t padded = (std::size_t{attr_length} + 3) & ~std::size_t{3};
    if (data.size() - at - 4 < padded) return std::nullopt;
    if (attr_type == stun::kFingerprint) {
      // FINGERPRINT is always last and four bytes long.
      if (attr_length != 4 || at + 8 != data.size()) return std::nullopt;
      m.entries_.push_back({attr_type, at, attr_length});
    } else if (!after_integrity) {
      if (attr_type == stun::kMessageIntegrity) {
        if (attr_length != kIntegritySize) return std::nullopt;
        after_integrity = true;
      }
      m.entries_.push_back({attr_type, at, attr_length});
    }
    at += 4 + padded;
  }
  return m;
}

const StunMessage::Entry* StunMessage::find(std::uint16_t type) const {
  for (const auto& e : entries_) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

bool StunMessage::has(std::uint16_t type) const { return find(type) != nullptr; }

std::optional<ByteView> StunMessage::attribute(std::uint16_t type) const {
  const Entry* e = find(type);
  if (!e) return std::nullopt;
  return ByteView(raw_).subspan(e->offset + 4, e->length);
}

std::optional<std::string_view> StunMessage::username() const {
  const auto value = attribute(stun::kUsername);
  if (!value) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(value->data()), value->size());
}

std::optional<udp::endpoint> StunMessage::xor_mapped_address() const {
  const auto value = attribute(stun::kXorMappedAddress);
  if (!value || value->size() < 8) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(read_u16(*value, 2) ^ (stun::kMagicCookie >> 16));
  if ((*value)[1] == 0x01 && value->size() == 8) {
    return udp::endpoint(boost::asio::ip::address_v4(read_u32(*value, 4) ^ stun::kMagicCookie), port);
  }
  if ((*value)[1] == 0x02 && value->size() == 20) {
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = (*value)[4 + i] ^ raw_[4 + i];  // cookie, then transaction id
    return udp::endpoint(boost::asio::ip::address_v6(bytes), port);
  }
  return std::nullopt;
}

bool StunMessage::check_integrity(std::string_view key) const {
  const Entry* e = find(stun::kMessageIntegrity);
  if (!e) return false;
  const auto expected = hmac_sha1(key, prefix_with_length(raw_, e->offset, 4 + kIntegritySize));
  return CRYPTO_memcmp(expected.data(), raw_.data() + e->offset + 4, kIntegritySize) == 0;
}

bool StunMessage::check_fingerprint() const {
  const Entry* e = find(stun::kFingerprint);
  if (!e) return false;
  const std::uint32_t expected = crc32(ByteView(raw_).first(e->offset)) ^ kFingerprintXor;
  return read_u32(raw_, e->offset + 4) == expected;
}

StunWriter::StunWriter(std::uint16_t method, stun::MessageClass message_class, const TransactionId& transaction_id) {
  append_u16(out_, encode_type(method, message_class));
  append_u16(out_, 0);
  append_u32(out_, stun::kMagicCookie);
  append_bytes(out_, transaction_id);
}

StunWriter& StunWriter::add(std::uint16_t type, ByteView value) {
  append_u16(out_, type);
  append_u16(out_, static_cast<std::uint16_t>(value.size()));
  append_bytes(out_, value);
  pad_to_4(out_);
  return *this;
}

StunWriter& StunWriter::add_string(std::uint16_t type, std::string_view value) {
  return add(type, ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

StunWriter& StunWriter::add_u32(std::uint16_t type, std::uint32_t value) {
  Bytes v;
  append_u32(v, value);
  return add(type, v);
}

StunWriter& StunWriter::add_u64(std::uint16_t type, std::uint64_t value) {
  Bytes v;
  append_u64(v, value);
  return add(type, v);
}

StunWriter& StunWriter::add_flag(std::uint16_t type) { return add(type, {}); }

StunWriter& StunWriter::add_xor_mapped_address(const udp::endpoint& address) {
  Bytes v;
  append_u8(v, 0);
  const auto port = static_cast<std::uint16_t>(address.port() ^ (stun::kMagicCookie >> 16));
  if (address.address().is_v4()) {
    append_u8(v, 0x01);
    append_u16(v, port);
    append_u32(v, address.address().to_v4().to_uint() ^ stun::kMagicCookie);
  } else {
    append_u8(v, 0x02);
    append_u16(v, port);
    const auto bytes = address.address().to_v6().to_bytes();
    for (std::size_t i = 0; i < 16; ++i) v.push_back(bytes[i] ^ out_[4 + i]);  // cookie, then transaction id
  }
  return add(stun::kXorMappedAddress, v);
}

Bytes StunWriter::finish(std::optional<std::string_view> integrity_key, bool fingerprint) {
  if (integrity_key) {
    const auto mac = hmac_sha1(*integrity_key, prefix_with_length(out_, out_.size(), 4 + kIntegritySize));
    add(stun::kMessageIntegrity, mac);
  }
  if (fingerprint) {
    write_u16(out_, 2, static_cast<std::uint16_t>(out_.size() + 8 - stun::kHeaderSize));
    add_u32(stun::kFingerprint, crc32(out_) ^ kFingerprintXor);
  }
  write_u16(out_, 2, static_cast<std::uint16_t>(out_.size() - stun::kHeaderSize));
  return std::move(out_);
}

}  // namespace kavro::sfu
