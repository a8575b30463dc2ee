#include "chat/messages/integration_posts.h"

#include "chat/messages/channel_rules.h"
#include "chat/messages/message_rows.h"
#include "chat/permissions/server_grants.h"
#include "service/text_rules.h"

namespace kavro::chat {

std::optional<PostTextProblem> post_text_problem(std::string_view trimmed) {
  if (trimmed.empty() || trimmed == kMediaOnlyContent) return PostTextProblem::empty;
  if (utf16_units(trimmed) > kIntegrationTextMax) return PostTextProblem::too_long;
  if (has_control_characters(trimmed, Lines::many)) return PostTextProblem::control_characters;
  return std::nullopt;
}

nlohmann::json post_integration_message(store::Transaction& tx, std::int64_t channel_id,
                                        const IntegrationAuthor& author, const std::string& content, std::int64_t now) {
  const auto id = tx.exec(
                        "INSERT INTO messages (channel_id, sender_id, content, created_at)"
                        " SELECT c.id, s.owner_id, ?, ? FROM channels c JOIN servers s ON s.id = c.server_id"
                        " WHERE c.id = ?",
                        {content, now, channel_id})
                      .last_insert_id;
  tx.exec("INSERT INTO message_authors (message_id, bot_id, webhook_id, name, avatar_url) VALUES (?, ?, ?, ?, ?)",
          {id, author.bot_id, author.webhook_id, author.name, author.avatar_url});
  auto message = stored_message_json(tx, id);
  ChannelFields(tx, channel_id).add_to(message);
  return message;
}

bool by_integration(store::Reader& r, std::int64_t message_id) {
  return r.query_one("SELECT 1 FROM message_authors WHERE message_id = ?", {message_id}).has_value();
}

Push channel_message_push(store::Reader& r, std::int64_t server_id, std::int64_t channel_id,
                          const nlohmann::json& message) {
  return {channel_viewers(r, channel_id),
          "channel:message:received",
          {{"channelId", channel_id},
           {"serverId", server_id},
           {"senderId", message.at("sender_id")},
           {"message", message}}};
}

}  // namespace kavro::chat
