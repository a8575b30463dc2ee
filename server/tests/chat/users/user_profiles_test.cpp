#include <set>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/friends/friendships.h"
#include "chat/users/user_profiles.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::refusal;
using testing::reply;

class UserProfilesTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec(
              "INSERT INTO users (username, display_name, password_hash, badges, created_at)"
              " VALUES (?, ?, 'secret-hash', '[\"beta_user\"]', 0)",
              {name, name})
          .last_insert_id;
    });
  }
  void exec(store::Sql sql, store::Params params) {
    db_.db().write([&](store::Transaction& tx) { tx.exec(sql, params); });
  }
  json stored(std::int64_t user) { return reply(profiles_.profile(user, {{"userId", user}})).answer.at("profile"); }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  std::set<std::int64_t> connected_;
  OnlineCheck is_connected_ = [this](std::int64_t id) { return connected_.contains(id); };
  ActivityLookup no_activities_ = [](std::int64_t) { return json::array(); };
  UserProfiles profiles_{db_.db(), is_connected_, no_activities_};
  Friendships friends_{db_.db(), is_connected_, no_activities_, clock_.clock()};
  std::int64_t a_ = add_user("alice");
  std::int64_t b_ = add_user("bob");
  std::int64_t c_ = add_user("carol");
  std::int64_t d_ = add_user("dave");
  std::int64_t e_ = add_user("erin");
};

TEST_F(UserProfilesTest, ProfileIsPublicAndItsPresenceOnlyForTheAudience) {
  reply(friends_.request(a_, "bob"));
  reply(friends_.accept(b_, a_));
  exec("UPDATE users SET status = 'idle', custom_status = 'lunch', about = 'hi', role = 'admin' WHERE id = ?", {a_});
  connected_ = {a_};

  const auto seen_by = [&](std::int64_t viewer) {
    return reply(profiles_.profile(viewer, {{"userId", a_}})).answer.at("profile");
  };
  const auto friend_view = seen_by(b_);
  EXPECT_EQ(friend_view.at("id"), a_);
  EXPECT_EQ(friend_view.at("username"), "alice");
  EXPECT_EQ(friend_view.at("about"), "hi");
  EXPECT_EQ(friend_view.at("role"), "admin");
  EXPECT_EQ(friend_view.at("badges"), json::array({"beta_user"}));
  EXPECT_EQ(friend_view.at("online"), true);
  EXPECT_EQ(friend_view.at("status"), "idle");
  EXPECT_EQ(friend_view.at("custom_status"), "lunch");
  for (const char* secret : {"password_hash", "banned", "ban_reason", "created_at", "nickname"}) {
    EXPECT_FALSE(friend_view.contains(secret)) << secret;
  }

  const auto stranger_view = seen_by(c_);
  EXPECT_EQ(stranger_view.at("username"), "alice");
  EXPECT_EQ(stranger_view.at("online"), false);
  EXPECT_EQ(stranger_view.at("status"), "offline");
  EXPECT_EQ(stranger_view.at("custom_status"), nullptr);

  exec("UPDATE users SET status = 'invisible' WHERE id = ?", {a_});
  EXPECT_EQ(seen_by(b_).at("status"), "offline");
  EXPECT_EQ(seen_by(b_).at("online"), false);
  EXPECT_EQ(seen_by(b_).dump().find("invisible"), std::string::npos);

  // A role without a badge is not shown.
  EXPECT_EQ(stored(c_).at("role"), nullptr);

  const std::pair<const char*, json> refused[] = {
      {"unknown user", {{"userId", 999}}},
      {"id as text", {{"userId", std::to_string(a_)}}},
      {"no id", json::object()},
      {"bare id", json(a_)},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(profiles_.profile(b_, payload)).error.empty());
  }
}

TEST_F(UserProfilesTest, ProfileUpdateChangesOnlyTheNamedFieldsWithinTheirLimits) {
  struct Accepted {
    const char* name;
    json payload;
    json change;
  };
  const std::string about_190(190, 'a');
  const Accepted cases[] = {
      {"display name trimmed", {{"display_name", "  Alice A  "}}, {{"display_name", "Alice A"}}},
      {"about trimmed", {{"about", "\n hello \n"}}, {{"about", "hello"}}},
      {"about keeps its lines and tabs", {{"about", "one\r\n\ttwo"}}, {{"about", "one\r\n\ttwo"}}},
      {"about at the limit", {{"about", about_190}}, {{"about", about_190}}},
      {"blank about clears", {{"about", "   "}}, {{"about", nullptr}}},
      {"null about clears", {{"about", nullptr}}, {{"about", nullptr}}},
      {"letters of other scripts",
       {{"display_name",
         "\xC3\x87"
         "a\xC4\x9F"
         "la \xC5\x9E."}},  // Çağla Ş.
       {{"display_name",
         "\xC3\x87"
         "a\xC4\x9F"
         "la \xC5\x9E."}}},
      {"ideographs",
       {{"display_name", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99"}},  // 李小龙
       {{"display_name", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99"}}},
      {"twenty characters, digits, underscore and dot",
       {{"display_name", "ada_lovelace.1815xyz"}},
       {{"display_name", "ada_lovelace.1815xyz"}}},
      {"both", {{"display_name", "Ali"}, {"about", "x"}}, {{"display_name", "Ali"}, {"about", "x"}}},
      {"protected fields ignored",
       {{"display_name", "Ali"}, {"role", "admin"}, {"badges", {"staff"}}, {"username", "root"}},
       {{"display_name", "Ali"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto updated = reply(profiles_.update_profile(a_, c.payload));
    EXPECT_EQ(updated.answer, c.change);
    for (const auto& [field, value] : c.change.items()) EXPECT_EQ(stored(a_).at(field), value);
    ASSERT_EQ(updated.pushes.size(), 1u);
    auto pushed = c.change;
    pushed["userId"] = a_;
    EXPECT_EQ(updated.pushes[0].event, "user:updated");
    EXPECT_EQ(updated.pushes[0].payload, pushed);
  }
  EXPECT_EQ(stored(a_).at("username"), "alice");
  EXPECT_EQ(stored(a_).at("role"), nullptr);
  EXPECT_EQ(stored(a_).at("badges"), json::array({"beta_user"}));

  const std::pair<const char*, json> refused[] = {
      {"not an object", json("Al")},
      {"nothing known", {{"role", "admin"}}},
      {"empty", json::object()},
      {"display name blank", {{"display_name", "   "}}},
      {"display name of two characters", {{"display_name", " Al "}}},
      {"display name of 21 characters", {{"display_name", std::string(21, 'x')}}},
      {"display name with punctuation", {{"display_name", "Ada!"}}},
      {"display name with an emoji", {{"display_name", "Ada \xF0\x9F\x91\x8B"}}},
      {"display name with a symbol of a letter block", {{"display_name", "Ada \xC3\x97 2"}}},  // ×
      {"display name null", {{"display_name", nullptr}}},
      {"display name a number", {{"display_name", 5}}},
      {"display name with a control character", {{"display_name", "Al\x01"}}},
      {"about 191 units", {{"about", std::string(191, 'a')}}},
      {"about a number", {{"about", 5}}},
      {"about with NUL", {{"about", std::string("hi\0there", 8)}}},
      {"about with an escape", {{"about", "hi\x1B[31mthere"}}},
      {"about with a C1 control", {{"about", "hi\xC2\x9Bthere"}}},
      {"valid name but bad about", {{"display_name", "Zed"}, {"about", std::string(191, 'a')}}},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(profiles_.update_profile(a_, payload)).error.empty());
  }
  EXPECT_EQ(stored(a_).at("display_name"), "Ali");
}

TEST_F(UserProfilesTest, ChangesGoToEveryoneWhoShowsTheUser) {
  reply(friends_.request(a_, "bob"));  // b becomes a friend
  reply(friends_.accept(b_, a_));
  reply(friends_.request(c_, "alice"));  // c has a pending request with a
  exec("INSERT INTO messages (dm_low, dm_high, sender_id, content, created_at) VALUES (?, ?, ?, 'hi', 0)",
       {a_, d_, d_});  // d wrote to a
  const auto f = add_user("frank");
  exec("INSERT INTO chat_groups (id, name, creator_id, created_at) VALUES (1, 'G', ?, 0)", {f});
  exec("INSERT INTO group_members (group_id, user_id, joined_at) VALUES (1, ?, 0), (1, ?, 0)",
       {f, a_});  // f shares a group with a
  const auto updated = reply(profiles_.update_profile(a_, {{"about", "new"}}));
  ASSERT_EQ(updated.pushes.size(), 1u);
  EXPECT_EQ(updated.pushes[0].users, (std::vector<std::int64_t>{a_, b_, c_, d_, f}));  // not e
  EXPECT_TRUE(updated.pushes[0].except_caller);
}

TEST_F(UserProfilesTest, SettingsHaveDefaultsAndTakeOnlyKnownKeys) {
  const auto settings_of = [&](std::int64_t user) { return reply(profiles_.settings(user)).answer.at("settings"); };
  EXPECT_EQ(settings_of(a_), json({{"allow_dm_without_friend", true}}));
  EXPECT_EQ(reply(profiles_.update_settings(a_, {{"allow_dm_without_friend", false}, {"role", "admin"}})).answer,
            json({{"settings", {{"allow_dm_without_friend", false}}}}));
  EXPECT_EQ(settings_of(a_), json({{"allow_dm_without_friend", false}}));
  EXPECT_EQ(settings_of(b_), json({{"allow_dm_without_friend", true}}));

  const std::pair<const char*, json> refused[] = {
      {"not an object", json(false)},
      {"no known key", {{"theme", "dark"}}},
      {"not a boolean", {{"allow_dm_without_friend", 1}}},
      {"null", {{"allow_dm_without_friend", nullptr}}},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(profiles_.update_settings(a_, payload)).error.empty());
  }
  EXPECT_EQ(settings_of(a_), json({{"allow_dm_without_friend", false}}));
  EXPECT_EQ(stored(a_).at("role"), nullptr);
}

TEST_F(UserProfilesTest, PicturesOnlyFromTheCallersOwnImages) {
  const auto upload = [&](std::int64_t id, std::int64_t owner, const char* type) {
    exec(
        "INSERT INTO media (id, uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
        " VALUES (?, ?, ?, 1, 'f', ?, 0)",
        {id, owner, type, "stored-" + std::to_string(id)});
  };
  upload(7, a_, "image/png");
  upload(8, b_, "image/png");
  upload(10, a_, "video/mp4");
  for (const auto& [picture, field] :
       {std::pair{Picture::avatar, "avatar_url"}, std::pair{Picture::banner, "banner_url"}}) {
    SCOPED_TRACE(field);
    const auto set = reply(profiles_.set_picture(a_, 7, picture));
    EXPECT_EQ(set.answer, json({{field, "/api/media/7"}}));
    ASSERT_EQ(set.pushes.size(), 1u);
    EXPECT_EQ(set.pushes[0].payload, json({{"userId", a_}, {field, "/api/media/7"}}));
    EXPECT_EQ(stored(a_).at(field), "/api/media/7");

    const std::pair<const char*, json> refused[] = {
        {"someone else's image", json(8)}, {"no such upload", json(9)},           {"not an image", json(10)},
        {"id as text", json("7")},         {"id in an object", {{"mediaId", 7}}}, {"zero", json(0)},
    };
    for (const auto& [name, payload] : refused) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(refusal(profiles_.set_picture(a_, payload, picture)).error.empty());
    }
    EXPECT_EQ(stored(a_).at(field), "/api/media/7");
  }
}

TEST_F(UserProfilesTest, MutualServersAreOnlyThoseBothShare) {
  const auto server = [&](const char* name, std::initializer_list<std::int64_t> members) {
    const auto id = db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec("INSERT INTO servers (name, owner_id, icon_url, created_at) VALUES (?, ?, ?, 0)",
                {name, *members.begin(), std::string("/api/media/9")})
          .last_insert_id;
    });
    for (const auto member : members)
      exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {id, member});
    return id;
  };
  server("beta", {a_, b_});
  const auto also = server("Alpha", {b_, a_, c_});
  server("alice only", {a_});
  server("bob and carol", {b_, c_});

  const auto names = [&](std::int64_t viewer, std::int64_t user) {
    const auto listed = reply(profiles_.mutual_servers(viewer, {{"userId", user}}));
    json out = json::array();
    for (const auto& s : listed.answer.at("servers")) out.push_back(s.at("name"));
    return out;
  };
  EXPECT_EQ(names(a_, b_), json::array({"Alpha", "beta"}));
  EXPECT_EQ(names(b_, a_), json::array({"Alpha", "beta"}));
  EXPECT_EQ(names(a_, c_), json::array({"Alpha"}));
  EXPECT_EQ(names(d_, a_), json::array());
  const auto first = reply(profiles_.mutual_servers(a_, {{"userId", b_}})).answer.at("servers").at(0);
  EXPECT_EQ(first, json({{"id", also}, {"name", "Alpha"}, {"icon_url", "/api/media/9"}}));

  for (const auto& payload : {json({{"userId", 999}}), json({{"userId", "2"}}), json(b_), json::object()}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_FALSE(refusal(profiles_.mutual_servers(a_, payload)).error.empty());
  }
}

}  // namespace
}  // namespace kavro::chat
