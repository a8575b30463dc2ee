#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bots_fixture.h"
#include "chat/common/channel_feed.h"
#include "chat/messages/messages.h"
#include "chat/servers/server_access.h"
#include "service/request_binding.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class BotEventsTest : public ::testing::Test {
 protected:
  BotEventsTest() {
    a_.world.join(server_, member_);
    a_.add(server_, listener_.id);
    a_.add(server_, deaf_.id);
    a_.add(elsewhere_, outside_.id);
    a_.events_on(listener_.id);
    a_.events_on(outside_.id);
    feed_->listen([this](const ChannelPost& post) { a_.events.on_channel_post(post); });
  }

  // A member's message in `channel`, sent as the chat socket sends it.
  json send(std::int64_t channel, const std::string& text) {
    return testing::answer(messages_.send(member_, ChatKind::channel, {{"channelId", channel}, {"content", text}}))
        .at("message");
  }

  testing::BotArea a_;
  std::shared_ptr<ChannelFeed> feed_ = std::make_shared<ChannelFeed>();
  Messages messages_{a_.world.db(), a_.clock.clock(), SendLimit{100, 1000}, feed_};
  std::int64_t owner_ = a_.world.user("owner");
  std::int64_t member_ = a_.world.user("member");
  std::int64_t server_ = a_.world.server(owner_);
  std::int64_t elsewhere_ = a_.world.server(owner_);
  std::int64_t channel_ = a_.world.channel(server_);
  testing::MadeBot listener_ = a_.bot(owner_, "listener");
  testing::MadeBot deaf_ = a_.bot(owner_, "deaf");
  testing::MadeBot outside_ = a_.bot(owner_, "outside");
};

TEST_F(BotEventsTest, TheGatewayLetsInBotsByTheirTokenAndUsersAsBefore) {
  const auto bot = a_.connect({{"botToken", listener_.token}});
  const auto frames = bot->take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].starts_with("40{\"sid\":"));
  const auto ready = json::parse(frames[1].substr(2));
  EXPECT_EQ(ready.at(0), "bot:ready");
  EXPECT_EQ(ready.at(1).at("bot").at("id"), listener_.id);
  EXPECT_EQ(ready.at(1).at("bot").at("username"), "listener");
  EXPECT_EQ(ready.at(1).at("servers"), (json::array({{{"id", server_}, {"name", "s"}}})));

  bot->receive("421[\"bot:ping\"]");
  EXPECT_EQ(bot->take(), (std::vector<std::string>{"42[\"bot:pong\"]", "431[{}]"}));
  bot->receive("422[\"server:list\"]");
  EXPECT_EQ(bot->take(), (std::vector<std::string>{"432[{\"error\":\"Unknown event\"}]"})) << "no user request";

  for (const json& auth :
       {json{{"botToken", "wrong"}}, json{{"botToken", 7}}, json{{"botToken", listener_.token + "x"}}}) {
    const auto refused = a_.connect(auth);
    EXPECT_EQ(refused->take(), (std::vector<std::string>{"44{\"message\":\"unauthorized\"}"})) << auth.dump();
  }
  const auto user = a_.connect({{"user", member_}});
  EXPECT_TRUE(user->take().at(0).starts_with("40{\"sid\":"));
  EXPECT_EQ(a_.connect(json::object())->take(), (std::vector<std::string>{"44{\"message\":\"Unauthorized\"}"}));
}

TEST_F(BotEventsTest, ChannelMessagesReachTheListeningBotsOfTheirServerOnlyAndNoUserPushReachesThem) {
  const auto listener = a_.connect({{"botToken", listener_.token}});
  const auto deaf = a_.connect({{"botToken", deaf_.token}});
  const auto outside = a_.connect({{"botToken", outside_.token}});
  for (const auto& ws : {listener, deaf, outside}) ws->take();

  const auto message = send(channel_, "hello bots");
  deliver(a_.chat, {Push{{member_, owner_}, "channel:message:received", {{"message", message}}}});
  a_.chat.emit_to_user(0, "user:updated", {json::object()});

  const auto heard = testing::BotArea::bot_events(*listener);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].at("type"), "message.create");
  EXPECT_EQ(heard[0].at("serverId"), server_);
  EXPECT_EQ(heard[0].at("channelId"), channel_);
  EXPECT_TRUE(heard[0].at("ts").is_string());
  EXPECT_EQ(heard[0].at("data"), (json{{"id", message.at("id")},
                                       {"channel_id", channel_},
                                       {"sender_id", member_},
                                       {"content", "hello bots"},
                                       {"sender_username", "member"},
                                       {"bot_id", nullptr},
                                       {"webhook_id", nullptr}}));
  EXPECT_TRUE(deaf->take().empty()) << "events off: nothing";
  EXPECT_TRUE(outside->take().empty()) << "another server's bot hears nothing";
}

TEST_F(BotEventsTest, ABotDoesNotHearItselfButHearsOtherBots) {
  const auto listener = a_.connect({{"botToken", listener_.token}});
  listener->take();
  a_.events_on(deaf_.id);
  const auto other = a_.connect({{"botToken", deaf_.token}});
  other->take();
  const json own{
      {"id", 1}, {"channel_id", channel_}, {"sender_id", nullptr}, {"bot_id", listener_.id}, {"content", "mine"}};
  a_.events.on_channel_post({server_, channel_, own});
  EXPECT_TRUE(testing::BotArea::bot_events(*listener).empty());
  const auto heard = testing::BotArea::bot_events(*other);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].at("data").at("bot_id"), listener_.id);
}

TEST_F(BotEventsTest, ABotHearsOnlyTheChannelsItMayView) {
  const auto listener = a_.connect({{"botToken", listener_.token}});
  listener->take();
  a_.world.exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1",
                {permission::send_messages, server_});
  a_.world.grant(server_, member_, permission::view_channel | permission::send_messages);
  send(channel_, "hidden from the default role");
  EXPECT_TRUE(testing::BotArea::bot_events(*listener).empty());
}

TEST_F(BotEventsTest, ABotDoesNotHearAChannelWhoseOverrideHidesItFromTheDefaultRole) {
  const auto listener = a_.connect({{"botToken", listener_.token}});
  listener->take();
  const auto hidden = a_.world.channel(server_);
  a_.world.override_for(hidden, "role", a_.world.everyone_role(server_), 0, permission::view_channel);
  a_.world.override_for(hidden, "member", member_, permission::view_channel, 0);
  send(hidden, "for the member alone");
  EXPECT_TRUE(testing::BotArea::bot_events(*listener).empty());
  send(channel_, "for everyone");
  const auto heard = testing::BotArea::bot_events(*listener);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].at("data").at("content"), "for everyone");
}

// A bot that keeps reconnecting holds a few gateway sockets, not one per try; and a message is
// one event for the bot, on the socket it opened last, however many it holds (a prefix command
// is answered once).
TEST_F(BotEventsTest, ABotHoldsAFewGatewaySocketsAndHearsEachEventOnce) {
  std::vector<std::shared_ptr<testing::FakeWebSocket>> sockets;
  for (std::size_t i = 0; i < kMaxGatewaySockets + 2; ++i) {
    sockets.push_back(a_.connect({{"botToken", listener_.token}}));
  }
  std::size_t ended = 0;
  for (const auto& ws : sockets) {
    const auto frames = ws->take();
    if (ws->closed) {
      ++ended;
      EXPECT_EQ(frames.back(), "41") << "told it was disconnected";
    }
  }
  EXPECT_EQ(ended, 2u);
  EXPECT_TRUE(sockets[0]->closed && sockets[1]->closed) << "the oldest go";
  EXPECT_EQ(a_.chat.sockets_in(realtime::bot_room(listener_.id)).size(), kMaxGatewaySockets);

  const auto heard = [&] {
    std::vector<std::size_t> by;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      for (std::size_t n = testing::BotArea::bot_events(*sockets[i]).size(); n > 0; --n) by.push_back(i);
    }
    return by;
  };
  send(channel_, "!ping");
  EXPECT_EQ(heard(), (std::vector<std::size_t>{sockets.size() - 1})) << "once, on the newest socket";

  sockets.back()->receive("41");
  send(channel_, "!ping again");
  EXPECT_EQ(heard(), (std::vector<std::size_t>{sockets.size() - 2})) << "the next newest takes over";
}

TEST_F(BotEventsTest, ANewTokenClosesTheBotsGatewaySockets) {
  a_.chat.set_authenticator(bot_gateway_handshake(
      a_.world.db(),
      [](const realtime::ConnectRequest&) -> realtime::AuthResult { return realtime::Refusal{"Unauthorized"}; }));
  const auto listener = a_.connect({{"botToken", listener_.token}});
  const auto deaf = a_.connect({{"botToken", deaf_.token}});
  listener->take();
  deaf->take();
  BotAccounts accounts(
      a_.world.db(), security::SecretBox(testing::test_sealing_key()),
      [&](std::int64_t bot) { a_.chat.disconnect_room(realtime::bot_room(bot)); }, false);
  ASSERT_EQ(accounts.regenerate_token(owner_, listener_.id).status, 200);
  EXPECT_EQ(listener->take(), std::vector<std::string>{"41"});
  EXPECT_TRUE(listener->closed);
  EXPECT_FALSE(deaf->closed);
  EXPECT_EQ(a_.connect({{"botToken", listener_.token}})->take(),
            (std::vector<std::string>{"44{\"message\":\"unauthorized\"}"}));
}

}  // namespace
}  // namespace kavro::chat
