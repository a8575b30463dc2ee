#pragma once

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sfu/byte_io.h"

namespace kavro::sfu {

// STUN (RFC 5389) as ICE uses it (RFC 8445): Binding requests and responses with short-term
// credentials. Only what an ICE-lite agent needs.
namespace stun {
constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::size_t kHeaderSize = 20;
constexpr std::uint16_t kBindingMethod = 0x001;

enum class MessageClass : std::uint8_t { request = 0, indication = 1, success_response = 2, error_response = 3 };

enum Attribute : std::uint16_t {
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kXorMappedAddress = 0x0020,
  kPriority = 0x0024,
  kUseCandidate = 0x0025,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
  kIceControlled = 0x8029,
  kIceControlling = 0x802A,
};
}  // namespace stun

using TransactionId = std::array<std::uint8_t, 12>;

// A parsed message over its own copy of the bytes. Attributes after MESSAGE-INTEGRITY other than
// FINGERPRINT are ignored, as RFC 5389 section 15.4 requires.
class StunMessage {
 public:
  // Nullopt unless the bytes are exactly one well-formed message (section 6 and 15).
  static std::optional<StunMessage> parse(ByteView data);

  std::uint16_t method() const { return method_; }
  stun::MessageClass message_class() const { return class_; }
  const TransactionId& transaction_id() const { return transaction_id_; }

  bool has(std::uint16_t type) const;
  std::optional<ByteView> attribute(std::uint16_t type) const;
  std::optional<std::string_view> username() const;
  std::optional<boost::asio::ip::udp::endpoint> xor_mapped_address() const;

  // HMAC-SHA1 over the message up to MESSAGE-INTEGRITY, keyed with the short-term password.
  bool check_integrity(std::string_view key) const;
  // CRC-32 of the message up to FINGERPRINT, XOR 0x5354554e (section 15.5).
  bool check_fingerprint() const;

 private:
  struct Entry {
    std::uint16_t type;
    std::size_t offset;  // of the attribute's header
    std::uint16_t length;
  };
  const Entry* find(std::uint16_t type) const;

  Bytes raw_;
  std::uint16_t method_ = 0;
  stun::MessageClass class_ = stun::MessageClass::request;
  TransactionId transaction_id_{};
  std::vector<Entry> entries_;
};

// Builds one message; finish() appends MESSAGE-INTEGRITY and FINGERPRINT when asked.
class StunWriter {
 public:
  StunWriter(std::uint16_t method, stun::MessageClass message_class, const TransactionId& transaction_id);

  StunWriter& add(std::uint16_t type, ByteView value);
  StunWriter& add_string(std::uint16_t type, std::string_view value);
  StunWriter& add_u32(std::uint16_t type, std::uint32_t value);
  StunWriter& add_u64(std::uint16_t type, std::uint64_t value);
  StunWriter& add_flag(std::uint16_t type);
  StunWriter& add_xor_mapped_address(const boost::asio::ip::udp::endpoint& address);

  Bytes finish(std::optional<std::string_view> integrity_key, bool fingerprint);

 private:
  Bytes out_;
};

// True when the first bytes look like a STUN message header (RFC 7983 leaves the rest to us).
bool looks_like_stun(ByteView data);

}  // namespace kavro::sfu
