#include "chat/webhooks/webhooks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/conversations/conversation.h"
#include "chat/media/media_access.h"
#include "chat/messages/integration_posts.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/server_access.h"
#include "security/digest.h"
#include "security/tokens.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {

using nlohmann::json;

struct Webhooks::Overrides {
  std::optional<std::string> name;
  // The picture a post names, kept only when it is its owner's (see post_as).
  std::optional<std::int64_t> avatar_media_id;
};

namespace {

constexpr UserLimit kChangeLimit{30, 60'000};
constexpr UserLimit kTestLimit{10, 10'000};
constexpr std::int64_t kMaxPerChannel = 15;
constexpr std::size_t kMaxNameUnits = 80;
constexpr const char* kNotFound = "Webhook not found.";

// Whether the user may manage the server's webhooks, as the server's grants decide.
bool manages_webhooks(store::Reader& r, std::int64_t server_id, std::int64_t user_id) {
  return rights_of(r, server_id, Subject::member(user_id)).has(permission::manage_webhooks);
}

// A webhook the caller may manage, with its server.
struct Managed {
  std::int64_t id = 0;
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
};

std::optional<Managed> managed(store::Reader& r, std::int64_t caller, const json& payload) {
  const auto id = payload.is_object() ? positive_id(payload, "webhookId") : std::nullopt;
  if (!id) return std::nullopt;
  const auto row = r.query_one("SELECT server_id, channel_id FROM webhooks WHERE id = ?", {*id});
  if (!row || !manages_webhooks(r, row->int64(0), caller)) return std::nullopt;
  return Managed{*id, row->int64(0), row->int64(1)};
}

json webhook_json(store::Reader& r, std::int64_t id) {
  const auto row = r.query_one("SELECT id, name, channel_id, avatar_url, server_id FROM webhooks WHERE id = ?", {id});
  return {{"id", row->int64(0)},
          {"name", row->text(1)},
          {"channel_id", row->int64(2)},
          {"avatar_url", json_or_null(row->optional_text(3))},
          {"server_id", row->int64(4)}};
}

// Who hears of a server's webhooks: its members who may manage them.
std::vector<std::int64_t> managers(store::Reader& r, std::int64_t server_id) {
  std::vector<std::int64_t> ids;
  const auto grants = read_grants(r, server_id, {});
  if (!grants) return ids;
  for (const auto& [member, roles] : grants->member_roles) {
    if (rights(*grants, Subject::member(member)).has(permission::manage_webhooks)) ids.push_back(member);
  }
  return ids;
}

std::optional<std::string> clean_name(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto name = trim(value.get_ref<const std::string&>());
  if (name.empty() || utf16_units(name) > kMaxNameUnits || has_control_characters(name, Lines::one)) {
    return std::nullopt;
  }
  return std::string(name);
}

// A text channel of the server that the caller may view.
bool text_channel_of(store::Reader& r, std::int64_t caller, std::int64_t server_id, std::int64_t channel_id) {
  const auto channel = find_conversation(r, caller, ChatKind::channel, channel_id);
  return channel && channel->server_id == server_id;
}

// The media id of a stored picture's address "/api/media/<id>"; nothing for any other text.
std::optional<std::int64_t> stored_picture_id(std::string_view address) {
  constexpr std::string_view prefix = "/api/media/";
  if (!address.starts_with(prefix) || address.size() == prefix.size()) return std::nullopt;
  std::int64_t media_id = 0;
  for (const char c : address.substr(prefix.size())) {
    if (c < '0' || c > '9' || media_id > INT64_MAX / 10 - 9) return std::nullopt;
    media_id = media_id * 10 + (c - '0');
  }
  if (media_id <= 0) return std::nullopt;
  return media_id;
}

// An avatar a manager sets: "/api/media/<id>" of a picture they uploaded.
Checked<std::optional<std::string>> avatar_of(store::Reader& r, std::int64_t caller, const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  const auto* text = value.get_ptr<const std::string*>();
  const auto media_id = text ? stored_picture_id(*text) : std::nullopt;
  if (!media_id || !own_image(r, caller, *media_id)) return fail("Choose a picture you uploaded.");
  return std::optional<std::string>(media_path(*media_id));
}

// The text a webhook posts, trimmed, or why it may not be posted (as people and as programs read it).
std::variant<std::string, PostTextProblem> post_text(const json& body) {
  const auto* content = body.is_object() ? string_field(body, "content") : nullptr;
  const auto text = content ? trim(*content) : std::string_view();
  if (const auto problem = post_text_problem(text)) return *problem;
  return std::string(text);
}

const char* problem_text(PostTextProblem problem) {
  switch (problem) {
    case PostTextProblem::empty:
      return "A message cannot be empty.";
    case PostTextProblem::too_long:
      return "Messages can be at most 4000 characters.";
    case PostTextProblem::control_characters:
      return "Messages cannot contain control characters.";
  }
  return "Invalid message.";
}

const char* problem_code(PostTextProblem problem) {
  switch (problem) {
    case PostTextProblem::empty:
      return "content_required";
    case PostTextProblem::too_long:
      return "content_too_long";
    case PostTextProblem::control_characters:
      return "invalid_content";
  }
  return "invalid_content";
}

}  // namespace

Webhooks::Webhooks(store::Database& db, std::shared_ptr<const ChannelFeed> feed, base::Clock clock)
    : db_(db),
      feed_(std::move(feed)),
      clock_(clock),
      change_limit_(kChangeLimit, "You're changing webhooks too fast.", clock),
      test_limit_(kTestLimit, "You're sending test messages too fast.", clock),
      per_webhook_(kPostsPerWebhook, 60'000, clock),
      per_address_(kPostsPerAddress, 60'000, std::move(clock)) {}

Outcome Webhooks::list(std::int64_t caller, const json& payload) {
  const auto server_id = payload.is_object() ? positive_id(payload, "serverId") : std::nullopt;
  if (!server_id) return fail("Invalid server.");
  return db_.read([&](store::Reader& r) -> Outcome {
    if (!manages_webhooks(r, *server_id, caller)) return fail("Server not found.");
    json webhooks = json::array();
    for (const auto& row : r.query("SELECT id FROM webhooks WHERE server_id = ? ORDER BY id DESC", {*server_id})) {
      webhooks.push_back(webhook_json(r, row.int64(0)));
    }
    return Reply{{{"webhooks", std::move(webhooks)}}, {}};
  });
}

Outcome Webhooks::create(std::int64_t caller, const json& payload) {
  const auto channel_id = payload.is_object() ? positive_id(payload, "channelId") : std::nullopt;
  if (!channel_id) return fail("Pick a text channel.");
  const auto name = clean_name(payload.value("name", json()));
  if (!name) return fail("A webhook's name is 1 to 80 characters.");
  if (auto refused = change_limit_.attempt(caller)) return *refused;
  const auto token = security::random_token();
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server_id = channel_server(tx, *channel_id);
    if (!server_id || !manages_webhooks(tx, *server_id, caller) ||
        !text_channel_of(tx, caller, *server_id, *channel_id)) {
      return fail("Channel not found.");
    }
    const auto avatar = avatar_of(tx, caller, payload.value("avatarUrl", json()));
    if (!avatar) return avatar.failure();
    const auto count = tx.query_one("SELECT COUNT(*) FROM webhooks WHERE channel_id = ?", {*channel_id})->int64(0);
    if (count >= kMaxPerChannel) return fail("This channel has as many webhooks as it can hold.");
    const auto id = tx.exec(
                          "INSERT INTO webhooks (server_id, channel_id, name, avatar_url, token_hash, created_by,"
                          " created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          {*server_id, *channel_id, *name, *avatar, security::hash_token(token), caller, now})
                        .last_insert_id;
    auto webhook = webhook_json(tx, id);
    Push created{managers(tx, *server_id), "webhook:created", {{"serverId", *server_id}, {"webhook", webhook}}, true};
    webhook["token"] = token;
    return Reply{{{"webhook", std::move(webhook)}}, {std::move(created)}};
  });
}

Outcome Webhooks::update(std::int64_t caller, const json& payload) {
  std::optional<std::string> name;
  if (payload.is_object() && payload.contains("name")) {
    name = clean_name(payload.at("name"));
    if (!name) return fail("A webhook's name is 1 to 80 characters.");
  }
  std::optional<std::int64_t> channel_id;
  if (payload.is_object() && payload.contains("channelId")) {
    channel_id = positive_id(payload, "channelId");
    if (!channel_id) return fail("Pick a text channel.");
  }
  if (auto refused = change_limit_.attempt(caller)) return *refused;
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto webhook = managed(tx, caller, payload);
    if (!webhook) return fail(kNotFound);
    if (channel_id && !text_channel_of(tx, caller, webhook->server_id, *channel_id)) return fail("Channel not found.");
    if (payload.contains("avatarUrl")) {
      const auto avatar = avatar_of(tx, caller, payload.at("avatarUrl"));
      if (!avatar) return avatar.failure();
      tx.exec("UPDATE webhooks SET avatar_url = ? WHERE id = ?", {*avatar, webhook->id});
    }
    if (name) tx.exec("UPDATE webhooks SET name = ? WHERE id = ?", {*name, webhook->id});
    if (channel_id) tx.exec("UPDATE webhooks SET channel_id = ? WHERE id = ?", {*channel_id, webhook->id});
    auto updated = webhook_json(tx, webhook->id);
    Push push{managers(tx, webhook->server_id),
              "webhook:updated",
              {{"serverId", webhook->server_id}, {"webhook", updated}},
              true};
    return Reply{{{"webhook", std::move(updated)}}, {std::move(push)}};
  });
}

Outcome Webhooks::remove(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto webhook = managed(tx, caller, payload);
    if (!webhook) return fail(kNotFound);
    tx.exec("DELETE FROM webhooks WHERE id = ?", {webhook->id});
    return Reply{json::object(),
                 {{managers(tx, webhook->server_id),
                   "webhook:deleted",
                   {{"serverId", webhook->server_id}, {"webhookId", webhook->id}},
                   true}}};
  });
}

Outcome Webhooks::regenerate(std::int64_t caller, const json& payload) {
  if (auto refused = change_limit_.attempt(caller)) return *refused;
  const auto token = security::random_token();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto webhook = managed(tx, caller, payload);
    if (!webhook) return fail(kNotFound);
    tx.exec("UPDATE webhooks SET token_hash = ? WHERE id = ?", {security::hash_token(token), webhook->id});
    auto updated = webhook_json(tx, webhook->id);
    // Other managers learn that the address they may hold stopped working.
    auto seen = updated;
    seen["token"] = nullptr;
    Push push{managers(tx, webhook->server_id),
              "webhook:updated",
              {{"serverId", webhook->server_id}, {"webhook", std::move(seen)}},
              true};
    updated["token"] = token;
    return Reply{{{"webhook", std::move(updated)}}, {std::move(push)}};
  });
}

Outcome Webhooks::execute(std::int64_t caller, const json& payload) {
  auto text = post_text(payload);
  if (const auto* problem = std::get_if<PostTextProblem>(&text)) return fail(problem_text(*problem));
  const auto webhook = db_.read([&](store::Reader& r) { return managed(r, caller, payload); });
  if (!webhook) return fail(kNotFound);
  if (auto refused = test_limit_.attempt(caller)) return *refused;
  auto reply = post_as(webhook->id, std::get<std::string>(text), {});
  if (!reply) return fail(kNotFound);
  return std::move(*reply);
}

RestReply Webhooks::post(std::int64_t webhook_id, std::string_view token, const json& body,
                         std::string_view remote_address) {
  if (const auto wait = per_address_.attempt(remote_address)) return rest_rate_limited("rate_limited", *wait);
  const auto stored = db_.read(
      [&](store::Reader& r) { return r.query_one("SELECT token_hash FROM webhooks WHERE id = ?", {webhook_id}); });
  if (!stored || !security::constant_time_equal(security::hash_token(token), stored->text(0))) {
    return rest_refusal(404, "unknown_webhook");
  }
  auto text = post_text(body);
  if (const auto* problem = std::get_if<PostTextProblem>(&text)) return rest_refusal(400, problem_code(*problem));
  Overrides overrides;
  if (body.contains("username") && !body.at("username").is_null()) {
    overrides.name = clean_name(body.at("username"));
    if (!overrides.name) return rest_refusal(400, "invalid_username");
  }
  if (body.contains("avatar_url") && !body.at("avatar_url").is_null()) {
    const auto* url = body.at("avatar_url").get_ptr<const std::string*>();
    if (!url) return rest_refusal(400, "invalid_avatar_url");
    overrides.avatar_media_id = stored_picture_id(*url);
  }
  if (const auto wait = per_webhook_.attempt(std::to_string(webhook_id)))
    return rest_rate_limited("rate_limited", *wait);
  auto reply = post_as(webhook_id, std::get<std::string>(text), overrides);
  if (!reply) return rest_refusal(404, "unknown_webhook");
  const auto& message = reply->answer.at("message");
  return RestReply{200,
                   {{"id", message.at("id")},
                    {"channel_id", message.at("channel_id")},
                    {"created_at", message.at("created_at")},
                    {"webhook_id", message.at("webhook_id")},
                    {"content", message.at("content")}},
                   std::move(reply->pushes)};
}

std::optional<Reply> Webhooks::post_as(std::int64_t webhook_id, const std::string& content,
                                       const Overrides& overrides) {
  const auto now = clock_();
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  auto reply = db_.write([&](store::Transaction& tx) -> std::optional<Reply> {
    const auto row = tx.query_one(
        "SELECT server_id, channel_id, name, avatar_url, created_by FROM webhooks WHERE id = ?", {webhook_id});
    if (!row) return std::nullopt;
    server_id = row->int64(0);
    channel_id = row->int64(1);
    // Every member's client loads the picture: only one the service serves already, of the
    // webhook's owner, is kept (never an address the poster chose, nor a private upload).
    auto avatar = row->optional_text(3);
    const auto asked = overrides.avatar_media_id;
    const auto owner = row->optional_int64(4);
    if (asked && owner && own_image(tx, *owner, *asked) && public_picture(tx, *asked)) {
      avatar = media_path(*asked);
    }
    const IntegrationAuthor author{
        .webhook_id = webhook_id, .name = overrides.name.value_or(row->text(2)), .avatar_url = std::move(avatar)};
    auto message = post_integration_message(tx, channel_id, author, content, now);
    auto push = channel_message_push(tx, server_id, channel_id, message);
    return Reply{{{"message", std::move(message)}}, {std::move(push)}};
  });
  if (reply) feed_->publish({server_id, channel_id, reply->answer.at("message")});
  return reply;
}

void bind_webhooks(store::Database& db, realtime::Namespace& chat, net::Router& router,
                   std::shared_ptr<const ChannelFeed> feed) {
  const auto webhooks = std::make_shared<Webhooks>(db, std::move(feed));
  bind_requests(chat, webhooks,
                {{"webhooks:list", &Webhooks::list},
                 {"webhook:create", &Webhooks::create},
                 {"webhook:update", &Webhooks::update},
                 {"webhook:delete", &Webhooks::remove},
                 {"webhook:regenerate", &Webhooks::regenerate},
                 {"webhook:execute", &Webhooks::execute}});
  router.add(
      "POST", "/api/webhooks/:id/:token",
      [webhooks, &chat](net::RestRequest& r) {
        const auto id = r.id_param("id");
        if (!id) return answer_rest(chat, rest_refusal(404, "unknown_webhook"));
        return answer_rest(chat, webhooks->post(*id, r.param("token"), r.body, r.http.remote_address));
      },
      net::Access::anonymous);
}

}  // namespace kavro::chat
