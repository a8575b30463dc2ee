#include "chat/bots/bot_tokens.h"

#include "security/digest.h"
#include "security/tokens.h"

namespace kavro::chat {
namespace {

constexpr std::size_t kPrefixLength = 8;
constexpr std::size_t kMaxTokenLength = 256;

}  // namespace

BotToken issue_bot_token() {
  auto token = security::random_token();
  auto hash = security::hash_token(token);
  auto prefix = token.substr(0, kPrefixLength);
  return {std::move(token), std::move(hash), std::move(prefix)};
}

std::optional<std::int64_t> bot_by_token(store::Reader& r, std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return std::nullopt;
  const auto hash = security::hash_token(token);
  const auto row = r.query_one("SELECT id, token_hash FROM bots WHERE token_hash = ?", {hash});
  if (!row || !security::constant_time_equal(row->text(1), hash)) return std::nullopt;
  return row->int64(0);
}

}  // namespace kavro::chat
