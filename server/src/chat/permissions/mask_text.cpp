#include "chat/permissions/mask_text.h"

namespace kavro::chat {

std::optional<std::string> mask_text(std::string_view text) {
  if (text.empty() || text.size() > kMaskTextMax) return std::nullopt;
  const bool negative = text.front() == '-';
  auto digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::string("0");
  digits.remove_prefix(first);
  return (negative ? "-" : "") + std::string(digits);
}

std::optional<std::string> mask_field(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (!value.is_string()) return std::nullopt;
  return mask_text(value.get_ref<const std::string&>());
}

Mask mask_bits(std::string_view text) {
  const auto canonical = mask_text(text);
  if (!canonical) return 0;
  const bool negative = canonical->front() == '-';
  // The low bits of a two's-complement integer are its value modulo 2^18; a negative one's
  // are 2^18 less its magnitude's.
  constexpr std::uint64_t modulus = std::uint64_t{permission::all} + 1;
  std::uint64_t low = 0;
  for (const char c : std::string_view(*canonical).substr(negative ? 1 : 0)) {
    low = (low * 10 + static_cast<std::uint64_t>(c - '0')) % modulus;
  }
  if (negative) low = (modulus - low) % modulus;
  return static_cast<Mask>(low);
}

}  // namespace kavro::chat
