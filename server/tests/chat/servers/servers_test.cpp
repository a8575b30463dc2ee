#include <string>

#include "servers_fixture.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class ServersTest : public ServersFixture {
 protected:
  ServersTest() { add_member(server_, member_); }

  json channel_named(std::int64_t server_id, const std::string& name) {
    const auto lists = channels_of(owner_, server_id);
    for (const auto& channel : lists.at("channels")) {
      if (channel.at("name") == name) return channel;
    }
    ADD_FAILURE() << "no channel " << name;
    return json();
  }

  std::int64_t server_ = create_server(owner_);
  std::int64_t general_ = channel_named(server_, "general").at("id").get<std::int64_t>();
};

TEST_F(ServersTest, CreateMakesTheOwnerADefaultRoleAndStarterChannels) {
  const auto listed = answer(servers_.list(owner_)).at("servers");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), server_);
  EXPECT_EQ(listed[0].at("name"), "Guild");
  EXPECT_EQ(listed[0].at("owner_id"), owner_);
  EXPECT_EQ(listed[0].at("permission_bits"), "-1");
  EXPECT_TRUE(listed[0].at("vanity_code").is_null());
  EXPECT_EQ(answer(servers_.list(member_)).at("servers")[0].at("permission_bits"),
            std::to_string(permission::everyone_default));
  EXPECT_TRUE(answer(servers_.list(outsider_)).at("servers").empty());

  const auto lists = channels_of(member_, server_);
  ASSERT_EQ(lists.at("categories").size(), 2u);
  ASSERT_EQ(lists.at("channels").size(), 2u);
  EXPECT_EQ(lists.at("channels")[0].at("type"), "text");
  EXPECT_EQ(lists.at("channels")[0].at("category_id"), lists.at("categories")[0].at("id"));
  EXPECT_EQ(lists.at("channels")[1].at("type"), "voice");
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_roles WHERE server_id = ? AND is_everyone = 1", {server_}), 1);
}

TEST_F(ServersTest, CreateRefusesBadNamesAndClientIconUrls) {
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("Guild")},
      {"name missing", json::object()},
      {"name a number", {{"name", 5}}},
      {"name blank", {{"name", "  \t "}}},
      {"name of 101 characters", {{"name", std::string(101, 'x')}}},
      {"name with NUL", {{"name", std::string("Gu\0ild", 6)}}},
      {"name over two lines", {{"name", "Gu\nild"}}},
      {"an icon URL", {{"name", "Guild"}, {"iconUrl", "/api/media/1"}}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(servers_.create(owner_, payload)).error.empty());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers", {}), 1);
  const auto longest =
      answer(servers_.create(owner_, {{"name", "  " + std::string(100, 'x') + " "}, {"iconUrl", nullptr}}));
  EXPECT_GT(longest.at("serverId").get<std::int64_t>(), server_);
}

// Every request names a server; someone outside it is answered as if it did not exist and
// nothing changes.
TEST_F(ServersTest, OutsidersCanNeitherReadNorChangeAServer) {
  const auto category = channels_of(owner_, server_).at("categories")[0].at("id");
  const json target{{"serverId", server_}, {"channelId", general_}, {"categoryId", category}, {"name", "x"}};
  const std::pair<const char*, Outcome (Servers::*)(std::int64_t, const json&)> requests[] = {
      {"update", &Servers::update},
      {"delete", &Servers::remove},
      {"leave", &Servers::leave},
      {"channels", &Servers::channels},
      {"create channel", &Servers::create_channel},
      {"update channel", &Servers::update_channel},
      {"delete channel", &Servers::delete_channel},
      {"create category", &Servers::create_category},
      {"rename category", &Servers::rename_category},
      {"delete category", &Servers::delete_category},
  };
  for (const auto& [name, method] : requests) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal((servers_.*method)(outsider_, target)).error, "Server not found.");
    EXPECT_EQ(refusal((servers_.*method)(owner_, json{{"serverId", 424242}})).error, "Server not found.");
  }
  EXPECT_EQ(channel_named(server_, "general").at("id"), general_);
  EXPECT_EQ(count("SELECT COUNT(*) FROM channel_categories WHERE server_id = ?", {server_}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_members WHERE server_id = ?", {server_}), 2);
}

TEST_F(ServersTest, ManagingChannelsNeedsTheChannelBit) {
  const json create{{"serverId", server_}, {"name", "lounge"}};
  const json update{{"serverId", server_}, {"channelId", general_}, {"name", "renamed"}};
  const json remove{{"serverId", server_}, {"channelId", general_}};
  const json category{{"serverId", server_}, {"name", "Misc"}};
  const auto denied = "You don't have permission to manage channels.";
  EXPECT_EQ(refusal(servers_.create_channel(member_, create)).error, denied);
  EXPECT_EQ(refusal(servers_.update_channel(member_, update)).error, denied);
  EXPECT_EQ(refusal(servers_.delete_channel(member_, remove)).error, denied);
  EXPECT_EQ(refusal(servers_.create_category(member_, category)).error, denied);
  EXPECT_EQ(refusal(servers_.update(member_, {{"serverId", server_}, {"name", "Mine"}})).error,
            "You don't have permission to manage this server.");

  add_role(server_, permission::manage_channels, member_);
  EXPECT_GT(answer(servers_.create_channel(member_, create)).at("channelId").get<std::int64_t>(), general_);
  answer(servers_.update_channel(member_, update));
  answer(servers_.create_category(member_, category));
  answer(servers_.delete_channel(member_, remove));
  EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE id = ?", {general_}), 0);
}

TEST_F(ServersTest, IdsOfAnotherServerAreRefused) {
  const auto theirs = create_server(outsider_, "Theirs");
  add_member(theirs, owner_);
  const auto their_channel = channels_of(outsider_, theirs).at("channels")[0].at("id");
  const auto their_category = channels_of(outsider_, theirs).at("categories")[0].at("id");
  EXPECT_EQ(
      refusal(servers_.update_channel(owner_, {{"serverId", server_}, {"channelId", their_channel}, {"name", "x"}}))
          .error,
      "Channel not found.");
  EXPECT_EQ(refusal(servers_.delete_channel(owner_, {{"serverId", server_}, {"channelId", their_channel}})).error,
            "Channel not found.");
  EXPECT_EQ(
      refusal(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "x"}, {"categoryId", their_category}}))
          .error,
      "Category not found.");
  EXPECT_EQ(refusal(servers_.update_channel(
                        owner_, {{"serverId", server_}, {"channelId", general_}, {"categoryId", their_category}}))
                .error,
            "Category not found.");
  EXPECT_EQ(refusal(servers_.delete_category(owner_, {{"serverId", server_}, {"categoryId", their_category}})).error,
            "Category not found.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE server_id = ?", {theirs}), 2);
}

TEST_F(ServersTest, CreateChannelFilesItAndTellsTheMembersWhoSeeIt) {
  const auto category = channels_of(owner_, server_).at("categories")[1].at("id").get<std::int64_t>();
  const auto outcome = servers_.create_channel(
      owner_, {{"serverId", server_}, {"name", " Hangout "}, {"type", "voice"}, {"categoryId", category}});
  const auto reply = answer(outcome);
  const auto& channel = reply.at("channel");
  EXPECT_EQ(channel.at("id"), reply.at("channelId"));
  EXPECT_EQ(channel.at("name"), "Hangout");
  EXPECT_EQ(channel.at("type"), "voice");
  EXPECT_EQ(channel.at("category_id"), category);
  const auto push = only_push(outcome);
  EXPECT_EQ(push.event, "channel:created");
  EXPECT_EQ(push.payload.at("channel"), channel);
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, member_}));

  for (const auto* type : {"stage", ""}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(
        refusal(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "x"}, {"type", type}})).error.empty());
  }
  // A member who may not view channels hears of none and lists none.
  set_everyone(server_, 0);
  const auto hidden = only_push(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "secret"}}));
  EXPECT_EQ(users_of(hidden), (std::set<std::int64_t>{owner_}));
  EXPECT_TRUE(channels_of(member_, server_).at("channels").empty());
}

TEST_F(ServersTest, UpdateChannelChecksEveryFieldAndPushesOnlyTheChangedOnes) {
  const json base{{"serverId", server_}, {"channelId", general_}};
  const auto with = [&](json change) {
    auto payload = base;
    payload.update(change);
    return payload;
  };
  const std::pair<const char*, json> refused[] = {
      {"name blank", with({{"name", " "}})},
      {"topic a number", with({{"topic", 3}})},
      {"topic of 1025 characters", with({{"topic", std::string(1025, 't')}})},
      {"name with a tab", with({{"name", "gen\teral"}})},
      {"topic with NUL", with({{"topic", std::string("Ru\0les", 6)}})},
      {"topic with an escape", with({{"topic", "Ru\x1B[2Jles"}})},
      {"nsfw a string", with({{"nsfw", "yes"}})},
      {"slow mode negative", with({{"slowmodeSeconds", -1}})},
      {"slow mode above six hours", with({{"slowmodeSeconds", 21601}})},
      {"slow mode fractional", with({{"slowmodeSeconds", 1.5}})},
      {"user limit 100", with({{"userLimit", 100}})},
      {"a valid name with a bad topic", with({{"name", "ok"}, {"topic", 1}})},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(servers_.update_channel(owner_, payload)).error.empty());
  }
  EXPECT_EQ(channel_named(server_, "general").at("topic"), nullptr) << "a refusal writes nothing";

  const auto outcome =
      servers_.update_channel(owner_, with({{"topic", " Rules "}, {"slowmodeSeconds", 30}, {"nsfw", true}}));
  const auto push = only_push(outcome);
  EXPECT_EQ(push.event, "channel:updated");
  EXPECT_EQ(push.payload, (json{{"serverId", server_},
                                {"channelId", general_},
                                {"topic", "Rules"},
                                {"slowmode_seconds", 30},
                                {"nsfw", true}}));
  const auto stored = channel_named(server_, "general");
  EXPECT_EQ(stored.at("topic"), "Rules");
  EXPECT_EQ(stored.at("slowmode_seconds"), 30);
  EXPECT_EQ(stored.at("nsfw"), true);

  // Moving out of its category is a change of `categoryId` alone.
  const auto moved = only_push(servers_.update_channel(owner_, with({{"categoryId", nullptr}})));
  EXPECT_EQ(moved.payload, (json{{"serverId", server_}, {"channelId", general_}, {"categoryId", nullptr}}));
  EXPECT_TRUE(channel_named(server_, "general").at("category_id").is_null());
  EXPECT_TRUE(pushes(servers_.update_channel(owner_, base)).empty()) << "nothing changed, nothing pushed";
}

// The client's channel settings take 50 characters for a name and offer slow mode and age
// restriction on text channels only, the user limit on voice channels only; so does the service.
TEST_F(ServersTest, ChannelNamesAndFieldsKeepToTheClientsRulesAndTheChannelsKind) {
  const auto voice = channel_named(server_, "General").at("id").get<std::int64_t>();
  const auto on = [&](std::int64_t channel, json change) {
    change["serverId"] = server_;
    change["channelId"] = channel;
    return change;
  };
  const std::string name_51(51, 'n');
  const std::pair<const char*, Outcome> refused[] = {
      {"a new channel named with 51 characters",
       servers_.create_channel(owner_, {{"serverId", server_}, {"name", name_51}})},
      {"a new voice channel named with 51 characters",
       servers_.create_channel(owner_, {{"serverId", server_}, {"name", name_51}, {"type", "voice"}})},
      {"a rename to 51 characters", servers_.update_channel(owner_, on(general_, {{"name", name_51}}))},
      {"a user limit on a text channel", servers_.update_channel(owner_, on(general_, {{"userLimit", 5}}))},
      {"a user limit of 0 on a text channel", servers_.update_channel(owner_, on(general_, {{"userLimit", 0}}))},
      {"slow mode on a voice channel", servers_.update_channel(owner_, on(voice, {{"slowmodeSeconds", 30}}))},
      {"age restriction on a voice channel", servers_.update_channel(owner_, on(voice, {{"nsfw", true}}))},
      {"a valid name beside a field of the other kind",
       servers_.update_channel(owner_, on(voice, {{"name", "Lounge"}, {"nsfw", false}}))},
  };
  for (const auto& [name, outcome] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(outcome).error.empty());
  }
  const auto listed = channels_of(owner_, server_).at("channels");
  EXPECT_EQ(listed.size(), 2u) << "nothing refused was stored";
  for (const auto& channel : listed) {
    SCOPED_TRACE(channel.dump());
    EXPECT_TRUE(channel.at("name") == "general" || channel.at("name") == "General");
    EXPECT_EQ(channel.at("user_limit"), 0);
    EXPECT_EQ(channel.at("slowmode_seconds"), 0);
    EXPECT_EQ(channel.at("nsfw"), false);
  }

  const std::string name_50(50, 'n');
  EXPECT_EQ(answer(servers_.update_channel(owner_, on(general_, {{"name", name_50}, {"nsfw", true}})))
                .at("channel")
                .at("name"),
            name_50);
  EXPECT_EQ(answer(servers_.update_channel(owner_, on(voice, {{"userLimit", 10}, {"topic", "chat"}})))
                .at("channel")
                .at("user_limit"),
            10);
}

TEST_F(ServersTest, ChannelChangesTakeTheRightsTheChannelGivesAndReachOnlyItsViewers) {
  const auto lounge = answer(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "lounge"}}))
                          .at("channelId")
                          .get<std::int64_t>();
  const auto blind = add_user("blind");
  add_member(server_, blind);
  add_role(server_, permission::manage_channels, blind);
  db_.db().write([&](store::Transaction& tx) {
    const auto override_for = [&](std::int64_t channel, std::int64_t user, Mask allow, Mask deny) {
      tx.exec(
          "INSERT INTO channel_overrides (channel_id, target_type, target_id, allow, deny)"
          " VALUES (?, 'member', ?, ?, ?)",
          {channel, user, std::to_string(allow), std::to_string(deny)});
    };
    override_for(general_, member_, permission::manage_channels, 0);  // in this channel alone
    override_for(general_, blind, 0, permission::view_channel);
    override_for(lounge, blind, 0, permission::manage_channels);
  });
  const auto in = [&](std::int64_t channel, json change) {
    change.update({{"serverId", server_}, {"channelId", channel}});
    return change;
  };

  const struct {
    const char* name;
    std::int64_t caller;
    std::int64_t channel;
    const char* error;
  } refused[] = {
      {"manage only where an override gives it", member_, lounge, "You don't have permission to manage channels."},
      {"a channel one may not view reads as missing", blind, general_, "Channel not found."},
      {"the server-wide right taken in the channel", blind, lounge, "You don't have permission to manage channels."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(servers_.update_channel(c.caller, in(c.channel, {{"name", "x"}}))).error, c.error);
    EXPECT_EQ(refusal(servers_.delete_channel(c.caller, in(c.channel, {}))).error, c.error);
  }

  const auto renamed = only_push(servers_.update_channel(member_, in(general_, {{"name", "main"}})));
  EXPECT_EQ(users_of(renamed), (std::set<std::int64_t>{owner_, member_})) << "not the member who can't see it";
  const auto deleted = only_push(servers_.delete_channel(member_, in(general_, {})));
  EXPECT_EQ(deleted.event, "channel:deleted");
  EXPECT_EQ(users_of(deleted), (std::set<std::int64_t>{owner_, member_}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE id = ?", {general_}), 0);
}

// A topic may run over several lines.
TEST_F(ServersTest, TopicsKeepTheirLineBreaksAndTabs) {
  const auto topic = "Rules:\n\t1. Be kind\r\n\t2. No spam";
  answer(servers_.update_channel(owner_, {{"serverId", server_}, {"channelId", general_}, {"topic", topic}}));
  EXPECT_EQ(channel_named(server_, "general").at("topic"), topic);
}

// Each of these pushes to a whole server: a flood of one kind is held back per user, with the wait.
TEST_F(ServersTest, CreatingAndChangingAreLimitedPerUser) {
  for (int i = 1; i < 10; ++i) create_server(owner_);  // server_ is the first
  const auto servers = refusal(servers_.create(owner_, {{"name", "One more"}}));
  EXPECT_EQ(servers.code, "rate_limit");
  EXPECT_EQ(servers.retry_after_ms, 3'600'000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers WHERE owner_id = ?", {owner_}), 10);
  create_server(member_);  // others are not held back

  const json in_server{{"serverId", server_}};
  for (int i = 0; i < 20; ++i) {
    auto payload = in_server;
    payload["name"] = "c" + std::to_string(i);
    answer(i % 2 ? servers_.create_channel(owner_, payload) : servers_.create_category(owner_, payload));
  }
  EXPECT_EQ(refusal(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "more"}})).code, "rate_limit");
  EXPECT_EQ(refusal(servers_.create_category(owner_, {{"serverId", server_}, {"name", "more"}})).code, "rate_limit");

  for (int i = 0; i < 30; ++i) {
    answer(servers_.update_channel(
        owner_, {{"serverId", server_}, {"channelId", general_}, {"name", "g" + std::to_string(i)}}));
  }
  const auto changes = refusal(servers_.update(owner_, {{"serverId", server_}, {"name", "Renamed"}}));
  EXPECT_EQ(changes.code, "rate_limit");
  EXPECT_GT(changes.retry_after_ms.value_or(0), 0);
  clock_.advance(60'000);
  only_push(servers_.update(owner_, {{"serverId", server_}, {"name", "Renamed"}}));
}

TEST_F(ServersTest, CategoriesAreRenamedAndDeletedWithTheirChannelsKept) {
  const auto created = servers_.create_category(owner_, {{"serverId", server_}, {"name", "Events"}});
  const auto category = answer(created).at("category").at("id").get<std::int64_t>();
  EXPECT_EQ(only_push(created).event, "category:created");
  const auto channel =
      answer(servers_.create_channel(owner_, {{"serverId", server_}, {"name", "party"}, {"categoryId", category}}))
          .at("channelId");

  const auto renamed =
      only_push(servers_.rename_category(owner_, {{"serverId", server_}, {"categoryId", category}, {"name", "Fun"}}));
  EXPECT_EQ(renamed.payload, (json{{"serverId", server_}, {"categoryId", category}, {"name", "Fun"}}));
  EXPECT_EQ(users_of(renamed), (std::set<std::int64_t>{owner_, member_}));

  const auto deleted = only_push(servers_.delete_category(owner_, {{"serverId", server_}, {"categoryId", category}}));
  EXPECT_EQ(deleted.event, "category:deleted");
  const auto kept = channel_named(server_, "party");
  EXPECT_EQ(kept.at("id"), channel);
  EXPECT_TRUE(kept.at("category_id").is_null());
}

TEST_F(ServersTest, LeavingAndDeleting) {
  add_role(server_, permission::administrator, member_);
  EXPECT_EQ(refusal(servers_.leave(owner_, {{"serverId", server_}})).error,
            "The owner can't leave the server. Delete it instead.");
  EXPECT_EQ(refusal(servers_.remove(member_, {{"serverId", server_}})).error, "Only the owner can delete this server.");

  const auto third = add_user("third");
  add_member(server_, third);
  const auto left = only_push(servers_.leave(member_, {{"serverId", server_}}));
  EXPECT_EQ(left.event, "server:member-left");
  EXPECT_EQ(left.payload, (json{{"serverId", server_}, {"userId", member_}}));
  EXPECT_EQ(users_of(left), (std::set<std::int64_t>{owner_, third, member_}));
  EXPECT_TRUE(answer(servers_.list(member_)).at("servers").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_member_roles WHERE user_id = ?", {member_}), 0) << "roles go with it";
  EXPECT_EQ(refusal(servers_.channels(member_, {{"serverId", server_}})).error, "Server not found.");

  const auto deleted = only_push(servers_.remove(owner_, {{"serverId", server_}}));
  EXPECT_EQ(deleted.event, "server:deleted");
  EXPECT_EQ(users_of(deleted), (std::set<std::int64_t>{owner_, third}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE server_id = ?", {server_}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_roles WHERE server_id = ?", {server_}), 0);
}

TEST_F(ServersTest, RenameTellsEveryMember) {
  add_role(server_, permission::manage_server, member_);
  const auto push = only_push(servers_.update(member_, {{"serverId", server_}, {"name", " New name "}}));
  EXPECT_EQ(push.event, "server:updated");
  EXPECT_EQ(push.payload, (json{{"serverId", server_}, {"name", "New name"}}));
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, member_}));
  EXPECT_EQ(answer(servers_.list(owner_)).at("servers")[0].at("name"), "New name");
}

}  // namespace
}  // namespace kavro::chat
