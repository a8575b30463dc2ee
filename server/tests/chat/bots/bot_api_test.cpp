#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bots_fixture.h"
#include "chat/bots/bot_api.h"
#include "chat/bots/bot_commands.h"
#include "chat/bots/bot_installs.h"
#include "chat/bots/bot_interactions.h"
#include "chat/messages/messages.h"
#include "chat/servers/server_access.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::users_of;

net::HttpRequest bot_request(const std::string& token, std::string address = "10.0.0.1") {
  net::HttpRequest request;
  request.method = "GET";
  request.target = "/api/bot-api/me";
  if (!token.empty()) request.headers = {{"Authorization", "Bot " + token}};
  request.remote_address = std::move(address);
  return request;
}

class BotApiTest : public ::testing::Test {
 protected:
  BotApiTest() {
    a_.world.join(server_, member_);
    a_.add(server_, bot_.id);
    a_.events_on(bot_.id);
    feed_->listen([this](const ChannelPost& post) { published_.push_back(post.message); });
  }

  // The commands PUT with these names (and options of that count on the first).
  static json commands(std::vector<std::string> names, std::size_t options = 0) {
    json list = json::array();
    for (const auto& name : names) list.push_back({{"name", name}, {"description", "does " + name}});
    for (std::size_t i = 0; i < options; ++i) {
      list[0]["options"].push_back({{"name", "o" + std::to_string(i)}, {"type", "string"}, {"required", false}});
    }
    return {{"commands", list}};
  }
  json invocation(std::int64_t channel, const char* command = "ping", json options = {{"text", "hello"}}) const {
    return {
        {"serverId", server_}, {"channelId", channel}, {"botId", bot_.id}, {"command", command}, {"options", options}};
  }
  // The interaction id the bot's gateway socket heard.
  std::int64_t heard_interaction(testing::FakeWebSocket& gateway) {
    const auto events = testing::BotArea::bot_events(gateway);
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return 0;
    EXPECT_EQ(events[0].at("type"), "command.invoke");
    return events[0].at("data").at("interactionId").get<std::int64_t>();
  }

  testing::BotArea a_;
  BotInteractions interactions_{a_.world.db(), a_.events, a_.clock.clock()};
  std::shared_ptr<ChannelFeed> feed_ = std::make_shared<ChannelFeed>();
  BotApi api_{a_.world.db(), interactions_, feed_, a_.clock.clock()};
  std::vector<json> published_;
  std::int64_t owner_ = a_.world.user("owner");
  std::int64_t member_ = a_.world.user("member");
  std::int64_t server_ = a_.world.server(owner_);
  std::int64_t channel_ = a_.world.channel(server_);
  testing::MadeBot bot_ = a_.bot(owner_, "helper");
};

TEST_F(BotApiTest, RequestsNeedTheBotsTokenAndKeepToTheLimits) {
  EXPECT_EQ(std::get<RestReply>(api_.authenticate(bot_request(""))).status, 401);
  EXPECT_EQ(std::get<RestReply>(api_.authenticate(bot_request("not-a-token"))).body.at("error"), "unauthorized");
  auto bearer = bot_request("");
  bearer.headers = {{"Authorization", "Bearer " + bot_.token}};
  EXPECT_EQ(std::get<RestReply>(api_.authenticate(bearer)).status, 401) << "only the Bot scheme";

  for (int i = 0; i < BotApi::kRequestsPerBot; ++i) {
    ASSERT_EQ(std::get<std::int64_t>(api_.authenticate(bot_request(bot_.token, "10.0.0." + std::to_string(i % 3)))),
              bot_.id);
  }
  const auto limited = std::get<RestReply>(api_.authenticate(bot_request(bot_.token, "10.9.9.9")));
  EXPECT_EQ(limited.status, 429) << "60 a minute per bot, from any address";
  EXPECT_EQ(limited.body.at("error"), "rate_limited");
  EXPECT_GT(*limited.retry_after_ms, 0);

  for (int i = 0; i < BotApi::kRequestsPerAddress; ++i) api_.authenticate(bot_request("wrong", "10.1.1.1"));
  EXPECT_EQ(std::get<RestReply>(api_.authenticate(bot_request("wrong", "10.1.1.1"))).status, 429)
      << "120 a minute per address, tokens or not";
  a_.clock.advance(60'000);
  EXPECT_EQ(std::get<std::int64_t>(api_.authenticate(bot_request(bot_.token, "10.1.1.1"))), bot_.id);
}

TEST_F(BotApiTest, MeNamesTheBotAndItsServers) {
  const auto me = api_.me(bot_.id);
  EXPECT_EQ(me.body.at("username"), "helper");
  EXPECT_EQ(me.body.at("servers"), (json::array({{{"id", server_}, {"name", "s"}}})));
}

TEST_F(BotApiTest, APostIsRefusedWhereTheBotMayNotPostAndNothingIsStored) {
  const auto voice = a_.world.channel(server_, "voice");
  const auto elsewhere = a_.world.channel(a_.world.server(member_));
  struct Case {
    const char* what;
    std::int64_t channel;
    json body;
    int status;
    const char* error;
  } const cases[] = {
      {"no content", channel_, json::object(), 400, "content_required"},
      {"blank", channel_, {{"content", "   "}}, 400, "content_required"},
      {"too long", channel_, {{"content", std::string(4001, 'x')}}, 400, "content_too_long"},
      {"control characters",
       channel_,
       {{"content", std::string("a\x01"
                                "b")}},
       400,
       "invalid_content"},
      {"unknown channel", 999, {{"content", "hi"}}, 404, "channel_not_found"},
      {"voice channel", voice, {{"content", "hi"}}, 404, "channel_not_found"},
      {"another server", elsewhere, {{"content", "hi"}}, 403, "bot_not_in_server"},
  };
  for (const auto& c : cases) {
    const auto reply = api_.post_message(bot_.id, c.channel, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body.value("error", ""), c.error) << c.what;
  }
  a_.world.exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1",
                {permission::view_channel | permission::read_message_history, server_});
  EXPECT_EQ(api_.post_message(bot_.id, channel_, {{"content", "hi"}}).body.at("error"), "permission_denied")
      << "the default role may not post";
  EXPECT_EQ(a_.world.db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM messages")->int64(0); }),
            0);
  EXPECT_TRUE(published_.empty());
}

TEST_F(BotApiTest, TheBotsRightsInAChannelAreTheDefaultRolesWithThatChannelsOverrides) {
  auto& world = a_.world;
  const auto everyone = world.everyone_role(server_);
  const auto unsent = world.channel(server_);
  world.override_for(unsent, "role", everyone, 0, permission::send_messages);
  const auto hidden = world.channel(server_);
  world.override_for(hidden, "role", everyone, 0, permission::view_channel);
  // A role the bot does not hold, and a member's own override, say nothing about the bot.
  world.grant(server_, member_, permission::view_channel | permission::send_messages);
  const auto role = world.db().read([&](store::Reader& r) {
    return r.query_one("SELECT MAX(id) FROM server_roles WHERE server_id = ?", {server_})->int64(0);
  });
  world.override_for(channel_, "role", role, 0, permission::send_messages);
  world.override_for(channel_, "member", member_, 0, permission::send_messages);
  for (const auto& [what, channel, status] : {std::tuple{"default-role override denies sending", unsent, 403},
                                              std::tuple{"default-role override hides it", hidden, 403},
                                              std::tuple{"others' overrides only", channel_, 200}}) {
    const auto reply = api_.post_message(bot_.id, channel, {{"content", "hi"}});
    EXPECT_EQ(reply.status, status) << what << ": " << reply.body.dump();
  }

  world.exec("UPDATE server_roles SET permissions = ? WHERE id = ?", {permission::view_channel, everyone});
  const auto opened = world.channel(server_);
  world.override_for(opened, "role", everyone, permission::send_messages, 0);
  EXPECT_EQ(api_.post_message(bot_.id, channel_, {{"content", "hi"}}).status, 403) << "the default role may not post";
  EXPECT_EQ(api_.post_message(bot_.id, opened, {{"content", "hi"}}).status, 200) << "but this channel lets it";
}

TEST_F(BotApiTest, APostIsAChannelMessageOfTheBotThatNoMemberOwns) {
  a_.world.exec("UPDATE bots SET avatar_url = '/api/media/4' WHERE id = ?", {bot_.id});
  const auto posted = api_.post_message(bot_.id, channel_, {{"content", "  beep  "}});
  ASSERT_EQ(posted.status, 200) << posted.body.dump();
  EXPECT_EQ(posted.body.at("content"), "beep");
  EXPECT_EQ(posted.body.at("bot_id"), bot_.id);
  EXPECT_EQ(posted.body.at("channel_id"), channel_);
  ASSERT_EQ(posted.pushes.size(), 1u);
  const auto& push = posted.pushes[0];
  EXPECT_EQ(push.event, "channel:message:received");
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, member_}));
  const auto& message = push.payload.at("message");
  EXPECT_EQ(message.at("sender_id"), nullptr);
  EXPECT_EQ(message.at("bot_id"), bot_.id);
  EXPECT_EQ(message.at("webhook_id"), nullptr);
  EXPECT_EQ(message.at("sender_username"), "Bot helper");
  EXPECT_EQ(message.at("sender_avatar_url"), "/api/media/4");
  ASSERT_EQ(published_.size(), 1u) << "other bots hear of it";
  EXPECT_EQ(published_[0].at("id"), posted.body.at("id"));

  // The server's owner, whom the store files it under, may delete it but not edit it as theirs.
  Messages messages(a_.world.db(), a_.clock.clock());
  const auto id = posted.body.at("id");
  const auto history = testing::answer(messages.history(member_, ChatKind::channel, {{"channelId", channel_}}));
  EXPECT_EQ(history.at("messages").at(0).at("bot_id"), bot_.id);
  EXPECT_EQ(
      testing::refusal(messages.edit(owner_, MessageFamily::channels, {{"messageId", id}, {"content", "x"}})).error,
      "You can only edit your own messages.");
  EXPECT_FALSE(messages.remove(member_, MessageFamily::channels, {{"messageId", id}}));
  EXPECT_TRUE(messages.remove(owner_, MessageFamily::channels, {{"messageId", id}}));
}

TEST_F(BotApiTest, ACommandSetIsCheckedAsAWholeAndReplacesTheOneBefore) {
  std::vector<std::string> fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back("c" + std::to_string(i));
  struct Case {
    const char* what;
    json body;
    const char* error;
  } const refused[] = {
      {"51 commands", commands(fifty_one), "too_many_commands"},
      {"upper case", commands({"Ping"}), "invalid_command_name"},
      {"a space", commands({"do it"}), "invalid_command_name"},
      {"33 characters", commands({std::string(33, 'a')}), "invalid_command_name"},
      {"empty name", commands({""}), "invalid_command_name"},
      {"twice", commands({"ping", "pong", "ping"}), "duplicate_command"},
      {"26 options", commands({"many"}, 26), "too_many_options"},
      {"not a list", {{"commands", "ping"}}, "invalid_commands"},
  };
  ASSERT_EQ(api_.set_commands(bot_.id, commands({"weather", "ping"}, 25)).body, (json{{"ok", true}, {"count", 2}}));
  for (const auto& c : refused) {
    const auto reply = api_.set_commands(bot_.id, c.body);
    EXPECT_EQ(reply.status, 400) << c.what;
    EXPECT_EQ(reply.body.value("error", ""), c.error) << c.what;
  }
  BotInstalls installs(a_.world.db());
  const auto listed = installs.server_commands(member_, server_).body.at("commands");
  ASSERT_EQ(listed.size(), 2u) << "a refused set changes nothing";
  EXPECT_EQ(listed[0], (json{{"bot_id", bot_.id},
                             {"name", "weather"},
                             {"description", "does weather"},
                             {"bot_username", "helper"},
                             {"bot_name", "Bot helper"},
                             {"bot_avatar_url", nullptr}}));

  api_.set_commands(bot_.id, commands({"ping"}));
  EXPECT_EQ(installs.server_commands(member_, server_).body.at("commands").size(), 1u);
  EXPECT_EQ(installs.server_commands(a_.world.user("stranger"), server_).status, 404);
}

TEST_F(BotApiTest, AnInvocationIsCheckedAtEveryStepBeforeTheBotHearsIt) {
  api_.set_commands(bot_.id, commands({"ping"}));
  const auto gateway = a_.connect({{"botToken", bot_.token}});
  gateway->take();
  const auto stranger = a_.world.user("stranger");
  const auto other_server = a_.world.server(stranger);
  const auto foreign_channel = a_.world.channel(other_server);
  const auto quiet = a_.bot(owner_, "quiet");
  a_.add(server_, quiet.id);
  api_.set_commands(quiet.id, commands({"ping"}));

  struct Case {
    const char* what;
    std::int64_t caller;
    json body;
    int status;
  } const refused[] = {
      {"not a member", stranger, invocation(channel_), 404},
      {"a channel of another server", member_, invocation(foreign_channel), 404},
      {"an unknown command", member_, invocation(channel_, "pong"), 404},
      {"a bot that does not listen",
       member_,
       {{"serverId", server_}, {"channelId", channel_}, {"botId", quiet.id}, {"command", "ping"}},
       409},
      {"options that are no object", member_, invocation(channel_, "ping", "hello"), 400},
  };
  for (const auto& c : refused) EXPECT_EQ(interactions_.invoke(c.caller, c.body).status, c.status) << c.what;
  EXPECT_TRUE(testing::BotArea::bot_events(*gateway).empty());

  ASSERT_EQ(interactions_.invoke(member_, invocation(channel_, "ping", {{"text", "  hello  "}})).status, 200);
  const auto events = testing::BotArea::bot_events(*gateway);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("serverId"), server_);
  EXPECT_EQ(events[0].at("channelId"), channel_);
  const auto& data = events[0].at("data");
  EXPECT_EQ(data.at("command"), "ping");
  EXPECT_EQ(data.at("options"), (json{{"text", "hello"}}));
  EXPECT_EQ(data.at("user").at("id"), member_);
  EXPECT_EQ(data.at("user").at("username"), "member");
  EXPECT_TRUE(data.at("interactionId").is_number_integer());

  a_.world.exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1",
                {permission::view_channel | permission::read_message_history, server_});
  a_.world.grant(server_, member_, permission::send_messages);
  EXPECT_EQ(interactions_.invoke(member_, invocation(channel_)).status, 403) << "the bot may not answer there";
}

TEST_F(BotApiTest, AnInteractionIsAnsweredOnceWithinFifteenMinutesByItsOwnBot) {
  api_.set_commands(bot_.id, commands({"ping"}));
  const auto gateway = a_.connect({{"botToken", bot_.token}});
  gateway->take();
  const auto other = a_.bot(owner_, "other");
  a_.add(server_, other.id);

  ASSERT_EQ(interactions_.invoke(member_, invocation(channel_)).status, 200);
  const auto id = heard_interaction(*gateway);
  EXPECT_EQ(api_.callback(other.id, id, {{"content", "mine now"}}).body.at("error"), "interaction_not_found_or_expired")
      << "only the bot it was issued to answers";
  EXPECT_EQ(api_.callback(bot_.id, id, json::object()).body.at("error"), "content_required");

  const auto answered = api_.callback(bot_.id, id, {{"content", "pong: hello"}});
  ASSERT_EQ(answered.status, 200) << answered.body.dump();
  EXPECT_EQ(answered.body.at("message").at("content"), "pong: hello");
  EXPECT_EQ(answered.body.at("message").at("channel_id"), channel_);
  EXPECT_EQ(answered.pushes.at(0).event, "channel:message:received");
  EXPECT_EQ(published_.size(), 1u);

  const auto again = api_.callback(bot_.id, id, {{"content", "twice"}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body.at("error"), "interaction_not_found_or_expired");

  ASSERT_EQ(interactions_.invoke(member_, invocation(channel_)).status, 200);
  const auto late = heard_interaction(*gateway);
  a_.clock.advance(BotInteractions::kReplyWindowMs + 1);
  EXPECT_EQ(api_.callback(bot_.id, late, {{"content", "too late"}}).status, 404);
  EXPECT_EQ(published_.size(), 1u);
}

}  // namespace
}  // namespace kavro::chat
