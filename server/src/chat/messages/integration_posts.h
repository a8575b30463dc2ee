#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// Channel messages that a bot or a webhook posts. Each is stored under the server's owner, the
// one account that lives as long as the channel does, with its real author beside it
// (message_authors); it is nobody's own message: no user edits it, and only those who may manage
// messages delete it. It goes out with `sender_id` null and its bot or webhook named.
struct IntegrationAuthor {
  std::optional<std::int64_t> bot_id = std::nullopt;
  std::optional<std::int64_t> webhook_id = std::nullopt;
  std::string name;
  std::optional<std::string> avatar_url = std::nullopt;
};

// The longest text such a message holds, in UTF-16 units.
inline constexpr std::size_t kIntegrationTextMax = 4000;

enum class PostTextProblem { empty, too_long, control_characters };

// What is wrong with a text an integration posts, once trimmed; nothing when it may be posted.
std::optional<PostTextProblem> post_text_problem(std::string_view trimmed);

// Stores `content` (checked, trimmed) in text channel `channel_id` as `author` wrote it; the
// message as the channel's pushes carry it.
nlohmann::json post_integration_message(store::Transaction& tx, std::int64_t channel_id,
                                        const IntegrationAuthor& author, const std::string& content, std::int64_t now);

// Whether a bot or a webhook posted message `message_id`.
bool by_integration(store::Reader& reader, std::int64_t message_id);

// "channel:message:received" of a new message to every member who may view its channel, naming its
// sender: the member who wrote it, or null for a bot's or a webhook's (the message names those).
Push channel_message_push(store::Reader& reader, std::int64_t server_id, std::int64_t channel_id,
                          const nlohmann::json& message);

}  // namespace kavro::chat
