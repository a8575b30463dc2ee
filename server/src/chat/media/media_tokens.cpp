#include "chat/media/media_tokens.h"

#include <charconv>
#include <stdexcept>

#include "security/digest.h"

namespace kavro::chat {
namespace {

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

MediaTokens::MediaTokens(std::string key, base::Clock clock) : key_(std::move(key)), clock_(std::move(clock)) {
  if (key_.size() < 32) throw std::invalid_argument("media tokens need a key of at least 32 bytes");
}

// Token: "<user id>.<expiry ms>[.<media id>].<HMAC-SHA256 of 'media:' and what comes before it, in hex>".
std::string MediaTokens::sign(std::string_view claims) const {
  return security::hmac_sha256_hex(key_, "media:" + std::string(claims));
}

MediaTokens::Issued MediaTokens::issue(std::int64_t user_id, std::optional<std::int64_t> media_id) const {
  const auto expires_at = clock_() + kLifetimeMs;
  auto claims = std::to_string(user_id) + "." + std::to_string(expires_at);
  if (media_id) claims += "." + std::to_string(*media_id);
  return {claims + "." + sign(claims), expires_at};
}

std::optional<MediaTokens::Grant> MediaTokens::verify(std::string_view token) const {
  const auto last_dot = token.rfind('.');
  if (last_dot == std::string_view::npos) return std::nullopt;
  const auto claims = token.substr(0, last_dot);
  if (!security::constant_time_equal(token.substr(last_dot + 1), sign(claims))) return std::nullopt;
  const auto first = claims.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = claims.find('.', first + 1);
  const auto user_id = decimal(claims.substr(0, first));
  const auto expires_at =
      decimal(claims.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!user_id || !expires_at || clock_() >= *expires_at) return std::nullopt;
  Grant grant{*user_id, std::nullopt};
  if (second != std::string_view::npos) {
    grant.media_id = decimal(claims.substr(second + 1));
    if (!grant.media_id) return std::nullopt;
  }
  return grant;
}

}  // namespace kavro::chat
