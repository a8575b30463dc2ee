#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bots_fixture.h"
#include "chat/bots/bot_installs.h"
#include "chat/bots/bot_tokens.h"
#include "chat/media/media_access.h"
#include "chat/servers/server_access.h"
#include "security/digest.h"
#include "security/tokens.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::users_of;

class BotAccountsTest : public ::testing::Test {
 protected:
  std::optional<std::int64_t> authenticated(const std::string& token) {
    return w_.world.db().read([&](store::Reader& r) { return bot_by_token(r, token); });
  }
  json stored(std::int64_t bot, store::Sql column_query) {
    const auto row = w_.world.db().read([&](store::Reader& r) { return r.query_one(column_query, {bot}); });
    return row && !row->is_null(0) ? json(row->text(0)) : json(nullptr);
  }

  testing::BotsWorld w_;
  BotInstalls installs_{w_.world.db(), w_.clock.clock()};
  std::int64_t owner_ = w_.world.user("owner");
  std::int64_t other_ = w_.world.user("other");
};

TEST_F(BotAccountsTest, CreationChecksNameAndHandleAndShowsTheTokenOnce) {
  struct Case {
    json body;
    int status;
  } const refused[] = {
      {{{"name", "A"}, {"username", "okbot"}}, 400},
      {{{"name", std::string(33, 'n')}, {"username", "okbot"}}, 400},
      {{{"name", "Fine"}, {"username", "ab"}}, 400},
      {{{"name", "Fine"}, {"username", "has space"}}, 400},
      {{{"name", "Fine"}, {"username", std::string(21, 'a')}}, 400},
      {{{"name", "Fine"}, {"username", "bad-dash"}}, 400},
      {{{"name", "Fine"}}, 400},
      {json::array(), 400},
  };
  for (const auto& c : refused) EXPECT_EQ(w_.accounts.create(owner_, c.body).status, c.status) << c.body.dump();

  const auto created = w_.accounts.create(owner_, {{"name", "  Helper  "}, {"username", " My.Bot_1 "}});
  ASSERT_EQ(created.status, 201) << created.body.dump();
  const auto bot = created.body.at("bot");
  EXPECT_EQ(bot.at("name"), "Helper");
  EXPECT_EQ(bot.at("username"), "my.bot_1") << "handles are kept in lower case";
  const auto token = bot.at("token").get<std::string>();
  EXPECT_GE(token.size(), 43u);
  EXPECT_EQ(bot.at("token_prefix"), token.substr(0, 8));
  EXPECT_EQ(bot.at("events_enabled"), false);

  const auto id = bot.at("id").get<std::int64_t>();
  EXPECT_EQ(stored(id, "SELECT token_hash FROM bots WHERE id = ?"), security::hash_token(token))
      << "only the token's hash is kept";
  EXPECT_EQ(authenticated(token), id);
  EXPECT_FALSE(authenticated(token.substr(0, 42)));
  EXPECT_FALSE(authenticated(security::hash_token(token)));

  const auto listed = w_.accounts.list_mine(owner_).body.at("bots");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].contains("token"));
  EXPECT_EQ(listed[0].at("token_prefix"), token.substr(0, 8));
  EXPECT_TRUE(w_.accounts.list_mine(other_).body.at("bots").empty());

  EXPECT_EQ(w_.accounts.create(other_, {{"name", "Copy"}, {"username", "MY.BOT_1"}}).status, 409)
      << "a handle is unique among bots whatever its case";
}

TEST_F(BotAccountsTest, AnOwnerHasAtMostTenBots) {
  for (int i = 0; i < 10; ++i) w_.bot(owner_, "bot" + std::to_string(i));
  const auto eleventh = w_.accounts.create(owner_, {{"name", "One more"}, {"username", "bot10"}});
  EXPECT_EQ(eleventh.status, 400);
  EXPECT_EQ(eleventh.body.at("error"), "You can have at most 10 bots.");
  EXPECT_EQ(w_.accounts.create(other_, {{"name", "Theirs"}, {"username", "bot10"}}).status, 201);
}

TEST_F(BotAccountsTest, EveryRequestAboutABotIsItsOwnersAlone) {
  const auto bot = w_.bot(owner_, "mine");
  const auto server = w_.world.server(other_);
  const json server_body{{"serverId", server}};
  const std::vector<std::pair<const char*, RestReply>> foreign{
      {"update", w_.accounts.update(other_, bot.id, {{"name", "Stolen"}})},
      {"regenerate", w_.accounts.regenerate_token(other_, bot.id)},
      {"event config", w_.accounts.event_config(other_, bot.id, {{"regenerate_secret", true}})},
      {"servers", installs_.servers(other_, bot.id)},
      {"add to server", installs_.add_to_server(other_, bot.id, server_body)},
      {"delete", w_.accounts.remove(other_, bot.id)},
  };
  for (const auto& [what, reply] : foreign) {
    EXPECT_EQ(reply.status, 404) << what;
    EXPECT_EQ(reply.body.at("error"), "Bot not found.") << what;
  }
  EXPECT_EQ(stored(bot.id, "SELECT name FROM bots WHERE id = ?"), "Bot mine");
  EXPECT_EQ(authenticated(bot.token), bot.id) << "nothing of the owner's bot changed";
  EXPECT_TRUE(w_.ended_gateways.empty());
}

TEST_F(BotAccountsTest, ANewTokenEndsTheOldOneAndItsGatewaySockets) {
  const auto bot = w_.bot(owner_, "rolling");
  const auto regenerated = w_.accounts.regenerate_token(owner_, bot.id);
  ASSERT_EQ(regenerated.status, 200);
  const auto fresh = regenerated.body.at("bot").at("token").get<std::string>();
  EXPECT_NE(fresh, bot.token);
  EXPECT_FALSE(authenticated(bot.token));
  EXPECT_EQ(authenticated(fresh), bot.id);
  EXPECT_EQ(w_.ended_gateways, (std::vector<std::int64_t>{bot.id}));
  EXPECT_FALSE(w_.accounts.list_mine(owner_).body.at("bots")[0].contains("token"));
}

TEST_F(BotAccountsTest, AvatarsAreOnlyTheOwnersOwnPictures) {
  const auto bot = w_.bot(owner_, "pictured");
  const auto mine = w_.upload(owner_);
  const auto theirs = w_.upload(other_);
  const auto text = w_.upload(owner_, "application/pdf");
  EXPECT_EQ(w_.accounts.update(owner_, bot.id, {{"avatar_media_id", theirs}}).status, 400);
  EXPECT_EQ(w_.accounts.update(owner_, bot.id, {{"avatar_media_id", text}}).status, 400);
  EXPECT_EQ(w_.accounts.update(owner_, bot.id, {{"avatar_media_id", "/api/media/1"}}).status, 400);
  EXPECT_EQ(stored(bot.id, "SELECT avatar_url FROM bots WHERE id = ?"), nullptr);

  const auto can_load = [&](std::int64_t viewer) {
    return w_.world.db().read([&](store::Reader& r) { return can_read_media(r, viewer, mine); });
  };
  EXPECT_FALSE(can_load(other_));
  const auto set = w_.accounts.update(owner_, bot.id, {{"avatar_media_id", mine}});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body.at("bot").at("avatar_url"), "/api/media/" + std::to_string(mine));
  EXPECT_TRUE(can_load(other_)) << "a bot's picture is public, like a user's";
  const auto removed = w_.accounts.update(owner_, bot.id, {{"remove_avatar", true}});
  EXPECT_EQ(removed.body.at("bot").at("avatar_url"), nullptr);
}

TEST_F(BotAccountsTest, ChangesReachTheMembersOfEveryServerTheBotIsIn) {
  const auto bot = w_.bot(owner_, "renamed");
  const auto server = w_.world.server(owner_);
  const auto member = w_.world.user("member");
  w_.world.join(server, member);
  w_.add(server, bot.id);
  const auto renamed = w_.accounts.update(owner_, bot.id, {{"name", "New name"}, {"username", "newname"}});
  ASSERT_EQ(renamed.pushes.size(), 1u);
  EXPECT_EQ(renamed.pushes[0].event, "server:bot:updated");
  EXPECT_EQ(users_of(renamed.pushes[0]), (std::set<std::int64_t>{owner_, member}));
  EXPECT_EQ(renamed.pushes[0].payload.at("bot").at("name"), "New name");
  EXPECT_TRUE(w_.accounts.update(owner_, bot.id, json::object()).pushes.empty()) << "an empty patch changes nothing";

  const auto deleted = w_.accounts.remove(owner_, bot.id);
  ASSERT_EQ(deleted.pushes.size(), 1u);
  EXPECT_EQ(deleted.pushes[0].event, "server:bot:removed");
  EXPECT_EQ(deleted.pushes[0].payload, (json{{"serverId", server}, {"botId", bot.id}}));
  EXPECT_FALSE(authenticated(bot.token));
  EXPECT_EQ(w_.ended_gateways, (std::vector<std::int64_t>{bot.id}));
}

TEST_F(BotAccountsTest, EventUrlsArePublicHttpsAddressesAndTheSecretIsShownOnceAndKeptSealed) {
  const auto bot = w_.bot(owner_, "hooked");
  for (const char* url :
       {"http://example.com/events", "https://127.0.0.1/events", "https://localhost/x", "https://10.0.0.5/",
        "https://192.168.1.2/", "https://169.254.169.254/latest", "https://[::1]/", "https://[fe80::1]/",
        "https://user:pw@example.com/", "ftp://example.com", "https://exa mple.com/"}) {
    const auto refused = w_.accounts.event_config(owner_, bot.id, {{"event_url", url}, {"events_enabled", true}});
    EXPECT_EQ(refused.status, 400) << url;
  }
  EXPECT_EQ(stored(bot.id, "SELECT event_secret FROM bots WHERE id = ?"), nullptr) << "refusals issue nothing";

  const auto off = w_.accounts.event_config(owner_, bot.id,
                                            {{"event_url", "https://bots.example.com/in"}, {"events_enabled", false}});
  ASSERT_EQ(off.status, 200) << off.body.dump();
  EXPECT_FALSE(off.body.contains("event_secret")) << "no secret until events are on";

  const auto first = w_.accounts.event_config(
      owner_, bot.id, {{"event_url", " https://bots.example.com/in "}, {"events_enabled", true}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.at("event_url"), "https://bots.example.com/in");
  EXPECT_EQ(first.body.at("events_enabled"), true);
  const auto secret = first.body.at("event_secret").get<std::string>();
  EXPECT_GE(secret.size(), 43u);

  const auto again = w_.accounts.event_config(owner_, bot.id, {{"event_url", nullptr}, {"events_enabled", true}});
  EXPECT_FALSE(again.body.contains("event_secret")) << "the secret is answered only when issued";
  EXPECT_EQ(again.body.at("event_url"), nullptr);

  const auto sealed = w_.world.db().read(
      [&](store::Reader& r) { return r.query_one("SELECT event_secret FROM bots WHERE id = ?", {bot.id})->blob(0); });
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(secret), std::string::npos) << "never kept in the clear";
  EXPECT_EQ(std::get<std::string>(security::SecretBox(testing::test_sealing_key()).open(sealed)), secret);

  const auto renewed = w_.accounts.event_config(owner_, bot.id, {{"regenerate_secret", true}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_NE(renewed.body.at("event_secret"), secret);
}

TEST_F(BotAccountsTest, AddingToAServerNeedsTheRightToManageItThereAtEveryRequest) {
  const auto bot = w_.bot(owner_, "joiner");
  const auto theirs = w_.world.server(other_);
  const auto ours = w_.world.server(other_);
  w_.world.join(ours, owner_);
  const auto watcher = w_.world.user("watcher");
  w_.world.join(ours, watcher);

  EXPECT_EQ(installs_.add_to_server(owner_, bot.id, {{"serverId", theirs}}).status, 404) << "not a member there";
  EXPECT_EQ(installs_.add_to_server(owner_, bot.id, {{"serverId", ours}}).status, 403) << "a member without the right";
  w_.world.grant(ours, owner_, permission::manage_server);
  const auto added = installs_.add_to_server(owner_, bot.id, {{"serverId", ours}});
  ASSERT_EQ(added.status, 200) << added.body.dump();
  ASSERT_EQ(added.pushes.size(), 1u);
  EXPECT_EQ(added.pushes[0].event, "server:bot:added");
  EXPECT_EQ(users_of(added.pushes[0]), (std::set<std::int64_t>{other_, owner_, watcher}));
  EXPECT_EQ(added.pushes[0].payload.at("bot").at("added_by"), owner_);
  EXPECT_EQ(installs_.add_to_server(owner_, bot.id, {{"serverId", ours}}).status, 409);
  EXPECT_EQ(installs_.servers(owner_, bot.id).body.at("servers"), (json::array({{{"id", ours}, {"name", "s"}}})));

  const auto listed = installs_.server_bots(watcher, ours).body.at("bots");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("username"), "joiner");
  EXPECT_EQ(installs_.server_bots(owner_, theirs).status, 404) << "strangers see no server's bots";

  EXPECT_EQ(installs_.leave_server(watcher, bot.id, {{"serverId", ours}}).status, 404)
      << "a plain member takes no bot out";
  const auto left = installs_.leave_server(other_, bot.id, {{"serverId", ours}});
  ASSERT_EQ(left.status, 200) << "the server's owner may take it out";
  EXPECT_EQ(left.pushes.at(0).event, "server:bot:removed");
  EXPECT_TRUE(installs_.server_bots(watcher, ours).body.at("bots").empty());
}

}  // namespace
}  // namespace kavro::chat
