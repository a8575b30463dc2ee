#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"

namespace kavro::chat {

// A bot's token as it is issued: 256 random bits, shown to the owner once. Only its SHA-256 is
// stored, with its first characters to tell tokens apart in lists.
struct BotToken {
  std::string token;
  std::string hash;
  std::string prefix;
};

BotToken issue_bot_token();

// The bot whose current token `token` is; nothing for any other text.
std::optional<std::int64_t> bot_by_token(store::Reader& reader, std::string_view token);

}  // namespace kavro::chat
