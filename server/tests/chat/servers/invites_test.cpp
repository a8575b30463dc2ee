#include <algorithm>
#include <set>
#include <string>

#include "chat/servers/discovery.h"
#include "chat/servers/invites.h"
#include "servers_fixture.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class InvitesTest : public ServersFixture {
 protected:
  InvitesTest() { add_member(server_, member_); }

  std::string invite(std::int64_t caller, double days = 7, std::int64_t uses = 0) {
    return answer(invites_.create(caller, {{"serverId", server_}, {"expiresInDays", days}, {"maxUses", uses}}))
        .at("code")
        .get<std::string>();
  }
  bool in_server(std::int64_t user_id, std::int64_t server_id) {
    return db_.db().read([&](store::Reader& r) { return is_member(r, server_id, user_id); });
  }
  void ban(std::int64_t server_id, std::int64_t user_id) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO server_bans (server_id, user_id, created_at) VALUES (?, ?, 0)", {server_id, user_id});
    });
  }

  std::set<std::int64_t> online_;
  OnlineCheck online_check_ = [this](std::int64_t user) { return online_.contains(user); };
  Invites invites_{db_.db(), online_check_, clock_.clock(), InviteLimits{5, 3, 60'000}};
  Discovery discovery_{db_.db(), online_check_, clock_.clock(), InviteLimits{5, 3, 60'000}};
  std::int64_t server_ = create_server(owner_);
};

// Each new invite of a user counts; the twenty-first in a minute waits.
TEST_F(InvitesTest, CreatingIsLimitedPerUser) {
  for (int i = 0; i < 20; ++i) invite(owner_);
  const auto limited = refusal(invites_.create(owner_, {{"serverId", server_}}));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 60'000);
  invite(member_);  // others are not held back
  clock_.advance(60'000);
  invite(owner_);
}

TEST_F(InvitesTest, GeneratedCodesAreLongRandomAndExpireAsAsked) {
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    const auto code = invite(member_);
    EXPECT_EQ(code.size(), 12u);
    EXPECT_TRUE(invite_code_form(code)) << code;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 20u);

  const auto thirty_minutes =
      answer(invites_.create(owner_, {{"serverId", server_}, {"expiresInDays", 30.0 / 1440}, {"maxUses", 0}}));
  EXPECT_EQ(thirty_minutes.at("expiresAt"), iso_time(clock_.clock()() + 30 * 60'000));
  EXPECT_TRUE(answer(invites_.create(owner_, {{"serverId", server_}, {"expiresInDays", 0}, {"maxUses", 5}}))
                  .at("expiresAt")
                  .is_null());

  const std::pair<const char*, json> refused[] = {
      {"days negative", {{"expiresInDays", -1}}}, {"days above a year", {{"expiresInDays", 366}}},
      {"days as text", {{"expiresInDays", "7"}}}, {"uses fractional", {{"maxUses", 1.5}}},
      {"uses negative", {{"maxUses", -1}}},       {"uses above 1000", {{"maxUses", 1001}}},
  };
  for (auto [name, payload] : refused) {
    SCOPED_TRACE(name);
    payload["serverId"] = server_;
    EXPECT_FALSE(refusal(invites_.create(owner_, payload)).error.empty());
  }
}

TEST_F(InvitesTest, OnlyMembersWithTheInviteBitCreateOrReadInvites) {
  EXPECT_EQ(refusal(invites_.create(outsider_, {{"serverId", server_}})).error, "Server not found.");
  EXPECT_EQ(refusal(invites_.latest(outsider_, {{"serverId", server_}})).error, "Server not found.");
  set_everyone(server_, permission::view_channel);
  EXPECT_EQ(refusal(invites_.create(member_, {{"serverId", server_}})).error,
            "You don't have permission to create invites.");
  EXPECT_EQ(refusal(invites_.latest(member_, {{"serverId", server_}})).error,
            "You don't have permission to create invites.");
  EXPECT_EQ(invite(owner_).size(), 12u);
}

TEST_F(InvitesTest, LatestIsTheNewestInviteStillUsable) {
  EXPECT_TRUE(answer(invites_.latest(member_, {{"serverId", server_}})).at("invite").is_null());
  const auto lasting = invite(member_, 7);
  clock_.advance(1);
  const auto brief = invite(member_, 1.0 / 24);
  EXPECT_EQ(answer(invites_.latest(member_, {{"serverId", server_}})).at("invite").at("code"), brief);
  clock_.advance(2 * 3'600'000);
  EXPECT_EQ(answer(invites_.latest(member_, {{"serverId", server_}})).at("invite").at("code"), lasting);
  clock_.advance(1);
  const auto single = invite(member_, 7, 1);
  answer(invites_.join(outsider_, json(single)));
  EXPECT_EQ(answer(invites_.latest(member_, {{"serverId", server_}})).at("invite").at("code"), lasting)
      << "a used-up invite is not offered";
}

TEST_F(InvitesTest, JoiningByCodeCountsUsesAndRefusesSpentExpiredAndBanned) {
  online_ = {owner_};
  const auto code = invite(member_, 1, 2);
  const auto joined = invites_.join(outsider_, json("  " + code + " "));
  EXPECT_EQ(answer(joined).at("server").at("id"), server_);
  EXPECT_EQ(answer(joined).at("server").at("permission_bits"), std::to_string(permission::everyone_default));
  const auto push = only_push(joined);
  EXPECT_EQ(push.event, "server:member-joined");
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, member_, outsider_}));
  EXPECT_EQ(push.payload.at("user").at("id"), outsider_);
  EXPECT_EQ(push.payload.at("user").at("username"), "outsider");
  EXPECT_EQ(push.payload.at("user").at("online"), false);
  EXPECT_EQ(push.payload.at("user").at("role"), "member");

  // Pressing join again is answered with the server, no push and no use counted.
  EXPECT_TRUE(pushes(invites_.join(outsider_, json(code))).empty());
  EXPECT_EQ(count("SELECT uses FROM server_invites WHERE code = ?", {code}), 1);

  const auto second = add_user("second");
  const auto third = add_user("third");
  answer(invites_.join(second, json(code)));
  EXPECT_EQ(refusal(invites_.join(third, json(code))).error, "Invite link is invalid or expired.");
  EXPECT_FALSE(in_server(third, server_));
  // A member still gets the server from a spent invite.
  EXPECT_EQ(answer(invites_.join(second, json(code))).at("server").at("id"), server_);

  const auto expiring = invite(member_, 1);
  clock_.advance(86'400'000);
  EXPECT_EQ(refusal(invites_.join(third, json(expiring))).error, "Invite link is invalid or expired.");

  const auto fresh = invite(member_);
  ban(server_, third);
  EXPECT_EQ(refusal(invites_.join(third, json(fresh))).error, "You are banned from this server.");
  EXPECT_FALSE(in_server(third, server_));
  EXPECT_EQ(count("SELECT uses FROM server_invites WHERE code = ?", {fresh}), 0);
}

TEST_F(InvitesTest, JoinRefusesMalformedAndUnknownCodesAndIsRateLimited) {
  const json cases[] = {json(""),        json("ab"),           json(std::string(21, 'a')),
                        json("abc-def"), json("x' OR 1=1 --"), json("NoSuchCode1"),
                        json(42),        json::object()};
  int tried = 0;
  for (const auto& payload : cases) {
    SCOPED_TRACE(payload.dump());
    const auto user = add_user(("tries" + std::to_string(++tried)).c_str());
    EXPECT_EQ(refusal(invites_.join(user, payload)).error, "Invite link is invalid or expired.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM server_members WHERE server_id = ?", {server_}), 2);

  // Three attempts a minute in this fixture, whether they find a server or not.
  const auto code = invite(member_);
  for (int i = 0; i < 3; ++i) refusal(invites_.join(outsider_, json("Guess" + std::to_string(i))));
  const auto limited = refusal(invites_.join(outsider_, json(code)));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_GT(limited.retry_after_ms.value_or(0), 0);
  EXPECT_FALSE(in_server(outsider_, server_));
  clock_.advance(60'000);
  answer(invites_.join(outsider_, json({{"code", code}})));
}

TEST_F(InvitesTest, PreviewShowsAUsableInviteAndCountsWhoIsOnline) {
  online_ = {owner_, member_};
  db_.db().write(
      [&](store::Transaction& tx) { tx.exec("UPDATE users SET status = 'invisible' WHERE id = ?", {member_}); });
  const auto code = invite(owner_, 1);
  const auto preview = answer(invites_.preview(outsider_, {{"code", code}})).at("preview");
  EXPECT_EQ(preview, (json{{"serverId", server_},
                           {"serverName", "Guild"},
                           {"serverIconUrl", ""},
                           {"memberCount", 2},
                           {"onlineCount", 1},
                           {"isMember", false}}));
  EXPECT_EQ(answer(invites_.preview(member_, {{"code", code}})).at("preview").at("isMember"), true);
  EXPECT_TRUE(answer(invites_.preview(outsider_, {{"code", "unknown1"}})).at("preview").is_null());
  clock_.advance(86'400'000);
  EXPECT_TRUE(answer(invites_.preview(outsider_, {{"code", code}})).at("preview").is_null());
  // Five lookups a minute in this fixture; the day that passed opened a new window with one made.
  for (int i = 0; i < 3; ++i) answer(invites_.preview(outsider_, {{"code", code}}));
  answer(invites_.check(outsider_, {{"code", "another1"}}));
  EXPECT_EQ(refusal(invites_.preview(outsider_, {{"code", code}})).code, "rate_limit");
  EXPECT_EQ(refusal(invites_.check(outsider_, {{"code", code}})).code, "rate_limit");
}

TEST_F(InvitesTest, CustomCodesAreTheOwnersUniqueWhateverTheCaseAndJoinable) {
  const auto other = create_server(outsider_, "Other");
  const auto generated = invite(owner_);
  EXPECT_EQ(refusal(invites_.set_vanity(member_, {{"serverId", server_}, {"code", "guild"}})).error,
            "Only the owner can change the custom invite URL.");
  for (const auto* bad : {"ab", "with space", "dash-ed", "ünï"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(refusal(invites_.set_vanity(owner_, {{"serverId", server_}, {"code", bad}})).error.empty());
  }
  const auto set = invites_.set_vanity(owner_, {{"serverId", server_}, {"code", "Guild"}});
  EXPECT_EQ(answer(set), (json{{"success", true}, {"code", "Guild"}}));
  const auto push = only_push(set);
  EXPECT_EQ(push.event, "server:vanity:updated");
  EXPECT_EQ(push.payload, (json{{"serverId", server_}, {"vanityCode", "Guild"}}));
  EXPECT_EQ(users_of(push), (std::set<std::int64_t>{owner_, member_}));
  EXPECT_EQ(answer(servers_.list(member_)).at("servers")[0].at("vanity_code"), "Guild");

  EXPECT_EQ(refusal(invites_.set_vanity(outsider_, {{"serverId", other}, {"code", "GUILD"}})).error,
            "This code is taken");
  EXPECT_EQ(refusal(invites_.set_vanity(outsider_, {{"serverId", other}, {"code", generated}})).error,
            "This code is taken");
  EXPECT_EQ(answer(invites_.check(outsider_, {{"serverId", other}, {"code", "guild"}})).at("available"), false);
  EXPECT_EQ(answer(invites_.check(owner_, {{"serverId", server_}, {"code", "guild"}})).at("available"), true)
      << "its own code";
  EXPECT_EQ(answer(invites_.check(owner_, {{"serverId", server_}, {"code", "x-y"}})),
            (json{{"available", false}, {"reason", "Invalid format"}, {"code", "x-y"}}));
  EXPECT_EQ(refusal(invites_.check(member_, {{"serverId", server_}, {"code", "fresh"}})).error,
            "Only the owner can change the custom invite URL.");

  answer(invites_.join(add_user("newcomer"), json("gUiLd")));
  EXPECT_EQ(only_push(invites_.clear_vanity(owner_, {{"serverId", server_}})).payload.at("vanityCode"), nullptr);
  EXPECT_EQ(refusal(invites_.join(add_user("late"), json("Guild"))).error, "Invite link is invalid or expired.");
}

class DiscoveryTest : public InvitesTest {
 protected:
  void list_publicly(std::int64_t server_id, std::int64_t owner, const char* description = "",
                     json tags = json::array()) {
    answer(discovery_.update_settings(owner, {{"serverId", server_id},
                                              {"isPublic", true},
                                              {"discovery_description", description},
                                              {"discovery_tags", tags}}));
  }
  std::vector<std::int64_t> found(const std::string& search, std::int64_t limit = 30, std::int64_t offset = 0) {
    std::vector<std::int64_t> ids;
    const auto rows = answer(discovery_.search(outsider_, {{"search", search}, {"limit", limit}, {"offset", offset}}));
    for (const auto& row : rows.at("servers")) {
      ids.push_back(row.at("id").get<std::int64_t>());
    }
    return ids;
  }
};

TEST_F(DiscoveryTest, SettingsAreTheOwnersAndChecked) {
  EXPECT_EQ(refusal(discovery_.settings(member_, {{"serverId", server_}})).error,
            "Only the owner can change how the server is listed.");
  EXPECT_EQ(refusal(discovery_.update_settings(outsider_, {{"serverId", server_}, {"isPublic", true}})).error,
            "Server not found.");
  EXPECT_EQ(answer(discovery_.settings(owner_, {{"serverId", server_}})),
            (json{{"isPublic", false}, {"discovery_description", ""}, {"discovery_tags", json::array()}}));

  const std::pair<const char*, json> refused[] = {
      {"isPublic as text", {{"isPublic", "yes"}}},
      {"description of 281 characters", {{"discovery_description", std::string(281, 'd')}}},
      {"description with NUL", {{"discovery_description", std::string("Ch\0ill", 6)}}},
      {"description with a backspace", {{"discovery_description", "Ch\bill"}}},
      {"nine tags", {{"discovery_tags", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}}}},
      {"tag with a space", {{"discovery_tags", {"two words"}}}},
      {"tag of 21 characters", {{"discovery_tags", {std::string(21, 't')}}}},
      {"empty tag", {{"discovery_tags", {""}}}},
      {"tags not a list", {{"discovery_tags", "games"}}},
  };
  for (auto [name, payload] : refused) {
    SCOPED_TRACE(name);
    payload["serverId"] = server_;
    EXPECT_FALSE(refusal(discovery_.update_settings(owner_, payload)).error.empty());
  }
  const auto stored = answer(discovery_.update_settings(owner_, {{"serverId", server_},
                                                                 {"isPublic", true},
                                                                 {"discovery_description", " Chill "},
                                                                 {"discovery_tags", {"Games", "games", "retro-pc"}}}));
  EXPECT_EQ(stored,
            (json{{"isPublic", true}, {"discovery_description", "Chill"}, {"discovery_tags", {"games", "retro-pc"}}}));
  // Null fields stay as stored.
  EXPECT_EQ(answer(discovery_.update_settings(owner_, {{"serverId", server_},
                                                       {"isPublic", false},
                                                       {"discovery_description", nullptr},
                                                       {"discovery_tags", nullptr}})),
            (json{{"isPublic", false}, {"discovery_description", "Chill"}, {"discovery_tags", {"games", "retro-pc"}}}));
}

TEST_F(DiscoveryTest, SearchListsPublicServersWithWildcardsTakenLiterally) {
  const auto percent = create_server(owner_, "100% fun");
  const auto underscore = create_server(owner_, "snake_case");
  const auto plain = create_server(owner_, "Snakes");
  const auto hidden = create_server(owner_, "Hidden snakes");
  list_publicly(server_, owner_, "a guild for builders", {"craft"});
  list_publicly(percent, owner_);
  list_publicly(underscore, owner_);
  list_publicly(plain, owner_);

  EXPECT_EQ(found("%"), (std::vector<std::int64_t>{percent}));
  EXPECT_EQ(found("_"), (std::vector<std::int64_t>{underscore}));
  EXPECT_EQ(found("SNAKE"), (std::vector<std::int64_t>{underscore, plain}));
  EXPECT_EQ(found("builders"), (std::vector<std::int64_t>{server_}));
  EXPECT_EQ(found("craft"), (std::vector<std::int64_t>{server_}));
  EXPECT_EQ(found("' OR 1=1 --"), (std::vector<std::int64_t>{}));
  EXPECT_EQ(found("").size(), 4u);
  const auto everything = found("");
  EXPECT_EQ(std::count(everything.begin(), everything.end(), hidden), 0);

  const auto row = answer(discovery_.search(member_, {{"search", "guild"}})).at("servers").at(0);
  EXPECT_EQ(row.at("member_count"), 2);
  EXPECT_EQ(row.at("isMember"), true);
  EXPECT_EQ(row.at("discovery_tags"), json({"craft"}));
  for (const auto& bad : {json{{"limit", 0}}, json{{"limit", 51}}, json{{"offset", -1}}, json{{"search", 5}}}) {
    EXPECT_FALSE(refusal(discovery_.search(outsider_, bad)).error.empty()) << bad.dump();
  }
}

TEST_F(DiscoveryTest, PagesFollowOnWithoutOverlapMostMembersFirst) {
  std::vector<std::int64_t> ids{server_};
  list_publicly(server_, owner_);  // two members
  for (int i = 0; i < 4; ++i) {
    ids.push_back(create_server(owner_, "Same"));
    list_publicly(ids.back(), owner_);
  }
  std::vector<std::int64_t> paged;
  for (std::int64_t offset = 0; offset < 6; offset += 2) {
    const auto page = found("", 2, offset);
    paged.insert(paged.end(), page.begin(), page.end());
  }
  EXPECT_EQ(paged, ids) << "the busiest first, ties by age";
}

TEST_F(DiscoveryTest, JoiningFromTheDirectoryNeedsAPublicServerAndNoBan) {
  const auto unlisted = create_server(member_, "Unlisted");
  EXPECT_EQ(refusal(discovery_.join(outsider_, {{"serverId", unlisted}})).error, "Server not found.");
  list_publicly(server_, owner_);
  const auto joined = discovery_.join(outsider_, {{"serverId", server_}});
  EXPECT_EQ(answer(joined).at("server").at("id"), server_);
  EXPECT_EQ(only_push(joined).event, "server:member-joined");
  EXPECT_TRUE(pushes(discovery_.join(outsider_, {{"serverId", server_}})).empty()) << "already a member";

  const auto banned = add_user("banned");
  ban(server_, banned);
  EXPECT_EQ(refusal(discovery_.join(banned, {{"serverId", server_}})).error, "You are banned from this server.");
  EXPECT_FALSE(in_server(banned, server_));
}

}  // namespace
}  // namespace kavro::chat
