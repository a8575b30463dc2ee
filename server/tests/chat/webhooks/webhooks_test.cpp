#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/messages/messages.h"
#include "chat/servers/server_access.h"
#include "chat/webhooks/webhooks.h"
#include "security/tokens.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::refusal;
using testing::users_of;

class WebhooksTest : public ::testing::Test {
 protected:
  WebhooksTest() {
    world_.join(server_, manager_);
    world_.join(server_, member_);
    world_.grant(server_, manager_, permission::manage_webhooks);
    feed_->listen([this](const ChannelPost& post) { published_.push_back(post.message); });
  }

  json create(std::int64_t channel, const std::string& name = "CI") {
    return answer(webhooks_.create(manager_, {{"channelId", channel}, {"name", name}, {"avatarUrl", nullptr}}))
        .at("webhook");
  }
  std::int64_t picture(std::int64_t uploader, const char* type = "image/png") {
    return world_.exec(
        "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
        " VALUES (?, ?, 1, 'a', ?, 0)",
        {uploader, std::string(type), "stored-" + std::to_string(++uploads_)});
  }

  testing::ChatWorld world_;
  testing::ManualClock clock_;
  std::shared_ptr<ChannelFeed> feed_ = std::make_shared<ChannelFeed>();
  Webhooks webhooks_{world_.db(), feed_, clock_.clock()};
  std::vector<json> published_;
  std::int64_t owner_ = world_.user("owner");
  std::int64_t manager_ = world_.user("manager");
  std::int64_t member_ = world_.user("member");
  std::int64_t outsider_ = world_.user("outsider");
  std::int64_t server_ = world_.server(owner_);
  std::int64_t channel_ = world_.channel(server_);
  int uploads_ = 0;
};

TEST_F(WebhooksTest, OnlyThoseWhoMayManageWebhooksSeeOrChangeThem) {
  const auto webhook = create(channel_);
  const auto id = webhook.at("id");
  for (const auto caller : {member_, outsider_}) {
    SCOPED_TRACE(caller);
    EXPECT_FALSE(webhooks_.list(caller, {{"serverId", server_}}));
    EXPECT_FALSE(webhooks_.create(caller, {{"channelId", channel_}, {"name", "Mine"}}));
    EXPECT_EQ(refusal(webhooks_.update(caller, {{"webhookId", id}, {"name", "Taken"}})).error, "Webhook not found.");
    EXPECT_FALSE(webhooks_.regenerate(caller, {{"webhookId", id}}));
    EXPECT_FALSE(webhooks_.execute(caller, {{"webhookId", id}, {"content", "as you"}}));
    EXPECT_FALSE(webhooks_.remove(caller, {{"webhookId", id}}));
  }
  EXPECT_TRUE(published_.empty());
  const auto listed = answer(webhooks_.list(owner_, {{"serverId", server_}})).at("webhooks");
  ASSERT_EQ(listed.size(), 1u) << "the owner may, without any role";
  EXPECT_EQ(listed[0].at("name"), "CI");
}

TEST_F(WebhooksTest, TheRightComesFromTheServersRolesAsAWhole) {
  const auto admin = world_.user("admin");
  world_.join(server_, admin);
  world_.grant(server_, admin, permission::administrator);
  EXPECT_TRUE(webhooks_.list(admin, {{"serverId", server_}})) << "an administrator holds every bit";
  const auto created = webhooks_.create(admin, {{"channelId", channel_}, {"name", "Admin's"}});
  ASSERT_TRUE(created);
  EXPECT_EQ(users_of(created->pushes.at(0)), (std::set<std::int64_t>{owner_, manager_, admin}))
      << "the managers hear of it, the plain member does not";

  world_.exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1",
              {permission::everyone_default | permission::manage_webhooks, server_});
  EXPECT_TRUE(webhooks_.list(member_, {{"serverId", server_}})) << "the default role's bit counts for every member";
  EXPECT_FALSE(webhooks_.list(outsider_, {{"serverId", server_}})) << "but not for someone outside the server";
}

TEST_F(WebhooksTest, TheTokenIsAnsweredWhenIssuedAndKeptOnlyAsItsHash) {
  const auto created = webhooks_.create(manager_, {{"channelId", channel_}, {"name", "  Deploys  "}});
  const auto webhook = answer(created).at("webhook");
  EXPECT_EQ(webhook.at("name"), "Deploys");
  EXPECT_EQ(webhook.at("channel_id"), channel_);
  const auto token = webhook.at("token").get<std::string>();
  EXPECT_GE(token.size(), 43u);
  const auto stored = world_.db().read([&](store::Reader& r) {
    return r.query_one("SELECT token_hash FROM webhooks WHERE id = ?", {webhook.at("id").get<std::int64_t>()})->text(0);
  });
  EXPECT_EQ(stored, security::hash_token(token));

  const auto push = testing::only_push(created);
  EXPECT_EQ(push.event, "webhook:created");
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, manager_})) << "only its managers hear of it";
  EXPECT_TRUE(push.except_caller);
  EXPECT_FALSE(push.payload.at("webhook").contains("token"));
  EXPECT_FALSE(answer(webhooks_.list(manager_, {{"serverId", server_}})).at("webhooks")[0].contains("token"));
}

TEST_F(WebhooksTest, ChangesKeepToTextChannelsOfTheServerAndToOwnPictures) {
  const auto id = create(channel_).at("id");
  const auto voice = world_.channel(server_, "voice");
  const auto foreign = world_.channel(world_.server(outsider_));
  const auto mine = picture(manager_);
  const auto theirs = picture(owner_);
  const auto document = picture(manager_, "application/pdf");
  for (const json& patch :
       {json{{"channelId", voice}}, json{{"channelId", foreign}}, json{{"name", "   "}},
        json{{"name", std::string(81, 'n')}}, json{{"avatarUrl", "https://evil.example/x.png"}},
        json{{"avatarUrl", "/api/media/" + std::to_string(theirs)}},
        json{{"avatarUrl", "/api/media/" + std::to_string(document)}}, json{{"avatarUrl", "javascript:alert(1)"}}}) {
    auto payload = patch;
    payload["webhookId"] = id;
    EXPECT_FALSE(webhooks_.update(manager_, payload)) << patch.dump();
  }
  EXPECT_FALSE(webhooks_.create(manager_, {{"channelId", voice}, {"name", "Voice"}}));
  EXPECT_FALSE(webhooks_.create(manager_, {{"channelId", foreign}, {"name", "Foreign"}}));

  const auto other = world_.channel(server_);
  const auto avatar = "/api/media/" + std::to_string(mine);
  const auto changed = webhooks_.update(manager_, {{"webhookId", id}, {"channelId", other}, {"avatarUrl", avatar}});
  EXPECT_EQ(answer(changed).at("webhook").at("channel_id"), other);
  EXPECT_EQ(answer(changed).at("webhook").at("avatar_url"), avatar);
  EXPECT_EQ(testing::only_push(changed).event, "webhook:updated");
  const auto cleared = webhooks_.update(manager_, {{"webhookId", id}, {"avatarUrl", nullptr}});
  EXPECT_EQ(answer(cleared).at("webhook").at("avatar_url"), nullptr);
}

TEST_F(WebhooksTest, TheSecretAddressPostsAsTheWebhookUntilItIsRegenerated) {
  const auto webhook = create(channel_, "Builds");
  const auto id = webhook.at("id").get<std::int64_t>();
  const auto token = webhook.at("token").get<std::string>();

  EXPECT_EQ(webhooks_.post(id, "wrong", {{"content", "hi"}}, "10.0.0.1").body.at("error"), "unknown_webhook");
  EXPECT_EQ(webhooks_.post(id + 1, token, {{"content", "hi"}}, "10.0.0.1").status, 404);
  struct Case {
    json body;
    const char* error;
  } const refused[] = {
      {json::object(), "content_required"},
      {nullptr, "content_required"},
      {{{"content", std::string(4001, 'x')}}, "content_too_long"},
      {{{"content", "hi"}, {"username", ""}}, "invalid_username"},
      {{{"content", "hi"}, {"avatar_url", 5}}, "invalid_avatar_url"},
  };
  for (const auto& c : refused) {
    const auto reply = webhooks_.post(id, token, c.body, "10.0.0.1");
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_EQ(reply.body.value("error", ""), c.error) << c.body.dump();
  }
  EXPECT_TRUE(published_.empty());

  const auto posted = webhooks_.post(id, token, {{"content", " build 42 passed "}}, "10.0.0.1");
  ASSERT_EQ(posted.status, 200) << posted.body.dump();
  EXPECT_EQ(posted.body.at("content"), "build 42 passed");
  EXPECT_EQ(posted.body.at("webhook_id"), id);
  const auto& push = posted.pushes.at(0);
  EXPECT_EQ(push.event, "channel:message:received");
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, manager_, member_}));
  const auto& message = push.payload.at("message");
  EXPECT_EQ(message.at("sender_id"), nullptr);
  EXPECT_EQ(message.at("webhook_id"), id);
  EXPECT_EQ(message.at("bot_id"), nullptr);
  EXPECT_EQ(message.at("sender_username"), "Builds");
  ASSERT_EQ(published_.size(), 1u) << "the server's bots hear of it";

  const auto dressed = webhooks_.post(id, token, {{"content", "deployed"}, {"username", "Deployer"}}, "10.0.0.1");
  EXPECT_EQ(dressed.pushes.at(0).payload.at("message").at("sender_username"), "Deployer");

  const auto regenerated = answer(webhooks_.regenerate(manager_, {{"webhookId", id}})).at("webhook");
  const auto fresh = regenerated.at("token").get<std::string>();
  EXPECT_NE(fresh, token);
  EXPECT_EQ(webhooks_.post(id, token, {{"content", "old address"}}, "10.0.0.1").status, 404);
  EXPECT_EQ(webhooks_.post(id, fresh, {{"content", "new address"}}, "10.0.0.1").status, 200);

  answer(webhooks_.remove(manager_, {{"webhookId", id}}));
  EXPECT_EQ(webhooks_.post(id, fresh, {{"content", "gone"}}, "10.0.0.1").status, 404);
  Messages messages(world_.db(), clock_.clock());
  const auto history = answer(messages.history(member_, ChatKind::channel, {{"channelId", channel_}}));
  EXPECT_EQ(history.at("messages").size(), 3u) << "a deleted webhook leaves its messages";
  EXPECT_EQ(history.at("messages")[0].at("webhook_id"), id);
}

// Every member's client loads a post's picture: only one the service already shows, uploaded by
// the webhook's owner, is kept; any other address is dropped and the post keeps the webhook's own.
TEST_F(WebhooksTest, APostKeepsOnlyAPictureOfItsOwnerThatTheServiceShows) {
  const auto own_avatar = picture(manager_);
  const auto webhook = answer(webhooks_.create(
      manager_, {{"channelId", channel_}, {"name", "CI"}, {"avatarUrl", "/api/media/" + std::to_string(own_avatar)}}));
  const auto id = webhook.at("webhook").at("id").get<std::int64_t>();
  const auto token = webhook.at("webhook").at("token").get<std::string>();
  const auto profile = picture(manager_);
  world_.exec("UPDATE users SET avatar_url = ? WHERE id = ?", {"/api/media/" + std::to_string(profile), manager_});
  const auto private_upload = picture(manager_);
  const auto video = picture(manager_, "video/mp4");
  world_.exec("UPDATE users SET avatar_url = ? WHERE id = ?", {"/api/media/" + std::to_string(video), member_});
  const auto others = picture(member_);
  world_.exec("UPDATE users SET banner_url = ? WHERE id = ?", {"/api/media/" + std::to_string(others), member_});
  const auto path = [](std::int64_t media) { return "/api/media/" + std::to_string(media); };

  const std::pair<std::string, std::string> cases[] = {
      {"https://tracker.example/pixel.png", path(own_avatar)},
      {"http://plain.example/a.png", path(own_avatar)},
      {"javascript:alert(1)", path(own_avatar)},
      {"https://tracker.example" + path(profile), path(own_avatar)},
      {path(private_upload), path(own_avatar)},
      {path(video), path(own_avatar)},
      {path(others), path(own_avatar)},
      {path(999'999), path(own_avatar)},
      {"/api/media/", path(own_avatar)},
      {path(profile), path(profile)},
  };
  for (const auto& [asked, shown] : cases) {
    SCOPED_TRACE(asked);
    const auto posted = webhooks_.post(id, token, {{"content", "status"}, {"avatar_url", asked}}, "10.0.0.1");
    ASSERT_EQ(posted.status, 200) << posted.body.dump();
    EXPECT_EQ(posted.pushes.at(0).payload.at("message").at("sender_avatar_url"), shown);
  }
  Messages messages(world_.db(), clock_.clock());
  const auto history = answer(messages.history(member_, ChatKind::channel, {{"channelId", channel_}})).at("messages");
  std::set<std::string> stored;
  for (const auto& message : history) stored.insert(message.at("sender_avatar_url").get<std::string>());
  EXPECT_EQ(stored, (std::set<std::string>{path(own_avatar), path(profile)})) << "no other address was stored";
}

TEST_F(WebhooksTest, PostsAreLimitedPerWebhookAndPerAddress) {
  const auto webhook = create(channel_);
  const auto id = webhook.at("id").get<std::int64_t>();
  const auto token = webhook.at("token").get<std::string>();
  for (int i = 0; i < Webhooks::kPostsPerWebhook; ++i) {
    ASSERT_EQ(webhooks_.post(id, token, {{"content", "n"}}, "10.0.0." + std::to_string(i % 5)).status, 200);
  }
  const auto limited = webhooks_.post(id, token, {{"content", "n"}}, "10.0.9.9");
  EXPECT_EQ(limited.status, 429);
  EXPECT_GT(*limited.retry_after_ms, 0);
  for (int i = 0; i < Webhooks::kPostsPerAddress; ++i) webhooks_.post(id, "guess", {{"content", "n"}}, "10.7.7.7");
  EXPECT_EQ(webhooks_.post(id, token, {{"content", "n"}}, "10.7.7.7").status, 429) << "guesses count too";
  clock_.advance(60'000);
  EXPECT_EQ(webhooks_.post(id, token, {{"content", "n"}}, "10.7.7.7").status, 200);
}

TEST_F(WebhooksTest, ATestMessageOfAManagerIsTheWebhooksMessage) {
  const auto id = create(channel_, "Tester").at("id");
  EXPECT_FALSE(webhooks_.execute(manager_, {{"webhookId", id}, {"content", "   "}}));
  const auto sent = webhooks_.execute(manager_, {{"webhookId", id}, {"content", "ping"}});
  const auto message = answer(sent).at("message");
  EXPECT_EQ(message.at("webhook_id"), id);
  EXPECT_EQ(message.at("sender_username"), "Tester");
  EXPECT_EQ(message.at("channel_id"), channel_);
  EXPECT_EQ(testing::only_push(sent).event, "channel:message:received");
}

}  // namespace
}  // namespace kavro::chat
