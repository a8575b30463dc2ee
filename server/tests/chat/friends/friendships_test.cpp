#include <set>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/friends/friendships.h"
#include "chat/presence/presence_service.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::refusal;
using testing::reply;

class FriendshipsTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, display_name, created_at) VALUES (?, ?, 0)", {name, name})
          .last_insert_id;
    });
  }
  void set_presence(std::int64_t user, const char* status, const char* custom_status) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("UPDATE users SET status = ?, custom_status = ? WHERE id = ?", {status, custom_status, user});
    });
  }

  json friends_of(std::int64_t user) { return reply(friends_.list(user)).answer.at("friends"); }
  json requests_of(std::int64_t user) { return reply(friends_.requests(user)).answer.at("requests"); }
  void befriend(std::int64_t a, std::int64_t b, const char* b_name) {
    reply(friends_.request(a, b_name));
    reply(friends_.accept(b, a));
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  std::set<std::int64_t> connected_;
  ActivityBoard activities_{clock_.clock()};
  Friendships friends_{db_.db(), [this](std::int64_t id) { return connected_.contains(id); },
                       [this](std::int64_t id) { return activities_.shown(id); }, clock_.clock()};
  std::int64_t a_ = add_user("alice");
  std::int64_t b_ = add_user("bob");
  std::int64_t c_ = add_user("carol");
};

TEST_F(FriendshipsTest, RequestThenAcceptMakesBothFriendsAndTellsBoth) {
  connected_ = {a_, b_};
  const auto sent = reply(friends_.request(a_, "  BOB "));
  ASSERT_EQ(sent.pushes.size(), 2u);
  for (const auto& [push, field] : {std::pair{sent.pushes[0], "sender"}, std::pair{sent.pushes[1], "from"}}) {
    EXPECT_EQ(push.users, std::vector<std::int64_t>{b_});
    const auto& sender = push.payload.at(field);
    EXPECT_EQ(sender.at("id"), a_);
    EXPECT_EQ(sender.at("username"), "alice");
    // Not yet a friend: no presence, and nothing of the account beyond its public card.
    EXPECT_EQ(sender.at("online"), false);
    EXPECT_FALSE(sender.contains("password_hash"));
    EXPECT_FALSE(sender.contains("banned"));
  }
  EXPECT_EQ(sent.pushes[0].event, "friend:request-received");
  EXPECT_EQ(sent.pushes[1].event, "friend:request:received");

  EXPECT_EQ(requests_of(b_).size(), 1u);
  EXPECT_EQ(requests_of(b_)[0].at("type"), "incoming");
  EXPECT_EQ(requests_of(b_)[0].at("id"), a_);
  EXPECT_EQ(requests_of(a_)[0].at("type"), "outgoing");
  EXPECT_EQ(requests_of(a_)[0].at("id"), b_);

  const auto accepted = reply(friends_.accept(b_, a_));
  ASSERT_EQ(accepted.pushes.size(), 2u);
  for (const auto& push : accepted.pushes) {
    EXPECT_EQ(push.event, "friend:accepted");
    // The accepting device hears it as well: it is what adds the friend there.
    EXPECT_FALSE(push.except_caller);
  }
  EXPECT_EQ(accepted.pushes[0].users, std::vector<std::int64_t>{b_});
  EXPECT_EQ(accepted.pushes[0].payload.at("friend").at("id"), a_);
  EXPECT_EQ(accepted.pushes[0].payload.at("friend").at("online"), true);
  EXPECT_EQ(accepted.pushes[1].users, std::vector<std::int64_t>{a_});
  EXPECT_EQ(accepted.pushes[1].payload.at("friend").at("id"), b_);

  EXPECT_TRUE(requests_of(a_).empty());
  EXPECT_TRUE(requests_of(b_).empty());
  ASSERT_EQ(friends_of(a_).size(), 1u);
  EXPECT_EQ(friends_of(a_)[0].at("id"), b_);
  ASSERT_EQ(friends_of(b_).size(), 1u);
  EXPECT_EQ(friends_of(b_)[0].at("id"), a_);
  EXPECT_TRUE(friends_of(c_).empty());
}

TEST_F(FriendshipsTest, RequestFindsAUserByNumericId) {
  reply(friends_.request(a_, std::to_string(c_)));
  ASSERT_EQ(requests_of(c_).size(), 1u);
  EXPECT_EQ(requests_of(c_)[0].at("id"), a_);
}

TEST_F(FriendshipsTest, RequestToSomeoneWhoAskedFirstAcceptsTheirs) {
  reply(friends_.request(a_, "bob"));
  const auto crossed = reply(friends_.request(b_, "alice"));
  ASSERT_EQ(crossed.pushes.size(), 2u);
  EXPECT_EQ(crossed.pushes[0].event, "friend:accepted");
  EXPECT_TRUE(requests_of(a_).empty());
  EXPECT_TRUE(requests_of(b_).empty());
  EXPECT_EQ(friends_of(a_).size(), 1u);
  EXPECT_EQ(friends_of(b_).size(), 1u);
}

TEST_F(FriendshipsTest, RequestRefusals) {
  befriend(a_, c_, "carol");
  reply(friends_.request(a_, "bob"));
  const std::pair<const char*, json> cases[] = {
      {"no payload", json::object()},
      {"a number", json(b_)},
      {"blank", json(" \t ")},
      {"unknown name", json("dave")},
      {"unknown id", json("999")},
      {"too long", json(std::string(65, 'b'))},
      {"oneself", json("ALICE")},
      {"oneself by id", json(std::to_string(a_))},
      {"already friends", json("carol")},
      {"already requested", json("bob")},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(friends_.request(a_, payload)).error.empty());
  }
  // Only the one request made above is pending.
  EXPECT_EQ(requests_of(a_).size(), 1u);
  EXPECT_EQ(requests_of(b_).size(), 1u);
  EXPECT_EQ(friends_of(a_).size(), 1u);
}

// Each request pushes to someone else at once; names tried in a flood count as well, found or not.
TEST_F(FriendshipsTest, RequestsAreLimitedPerSender) {
  for (int i = 0; i < 10; ++i) {
    const auto answer = friends_.request(a_, "nobody" + std::to_string(i));
    ASSERT_NE(refusal(answer).code, "rate_limit") << i;
  }
  clock_.advance(20'000);
  const auto limited = refusal(friends_.request(a_, "bob"));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_EQ(limited.retry_after_ms, 40'000);
  EXPECT_EQ(requests_of(b_).size(), 0u);
  reply(friends_.request(c_, "bob"));  // others are not held back
  clock_.advance(40'000);
  reply(friends_.request(a_, "bob"));
}

TEST_F(FriendshipsTest, AcceptAndDeclineOnlyTheCallersOwnPendingRequest) {
  reply(friends_.request(a_, "bob"));
  struct Case {
    const char* name;
    std::int64_t caller;
    json payload;
    bool decline;
  };
  const Case cases[] = {
      {"the sender accepts its own request", a_, b_, false},
      {"a third user accepts", c_, a_, false},
      {"a third user declines", c_, a_, true},
      {"accept without a request", b_, c_, false},
      {"decline without a request", b_, c_, true},
      {"id as text", b_, std::to_string(a_), false},
      {"id in an object", b_, {{"userId", a_}}, false},
      {"id zero", b_, 0, true},
      {"id negative", b_, -1, true},
      {"no payload", b_, json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = c.decline ? friends_.decline(c.caller, c.payload) : friends_.accept(c.caller, c.payload);
    EXPECT_FALSE(refusal(outcome).error.empty());
  }
  EXPECT_EQ(requests_of(b_).size(), 1u);
  EXPECT_TRUE(friends_of(a_).empty());
}

TEST_F(FriendshipsTest, DeclineRemovesAnIncomingRequestAndCancelsAnOutgoingOne) {
  reply(friends_.request(a_, "bob"));
  reply(friends_.request(a_, "carol"));
  EXPECT_TRUE(reply(friends_.decline(b_, a_)).pushes.empty());  // declined by the recipient
  reply(friends_.decline(a_, c_));                              // withdrawn by the sender
  EXPECT_TRUE(requests_of(a_).empty());
  EXPECT_TRUE(requests_of(b_).empty());
  EXPECT_TRUE(requests_of(c_).empty());
  EXPECT_TRUE(friends_of(a_).empty());
  // A declined request can be sent again.
  reply(friends_.request(a_, "bob"));
  EXPECT_EQ(requests_of(b_).size(), 1u);
}

TEST_F(FriendshipsTest, RemoveEndsTheFriendshipOnBothSides) {
  befriend(a_, b_, "bob");
  EXPECT_FALSE(refusal(friends_.remove(a_, c_)).error.empty());
  EXPECT_FALSE(refusal(friends_.remove(a_, "2")).error.empty());

  const auto removed = reply(friends_.remove(a_, b_));
  ASSERT_EQ(removed.pushes.size(), 2u);
  EXPECT_EQ(removed.pushes[0].users, std::vector<std::int64_t>{b_});
  EXPECT_EQ(removed.pushes[0].event, "friend:removed");
  EXPECT_EQ(removed.pushes[0].payload, json({{"friendId", a_}}));
  // The caller's other devices; the calling one removed the row itself.
  EXPECT_EQ(removed.pushes[1].users, std::vector<std::int64_t>{a_});
  EXPECT_EQ(removed.pushes[1].payload, json({{"friendId", b_}}));
  EXPECT_TRUE(removed.pushes[1].except_caller);
  EXPECT_TRUE(friends_of(a_).empty());
  EXPECT_TRUE(friends_of(b_).empty());
  EXPECT_FALSE(refusal(friends_.remove(b_, a_)).error.empty());
}

TEST_F(FriendshipsTest, NicknamesAreTrimmedCutAndSeenOnlyByTheirOwner) {
  befriend(a_, b_, "bob");
  // U+1F600 is two UTF-16 units: after 31 of one unit it no longer fits in 32.
  const std::string face = "\xF0\x9F\x98\x80";
  const std::pair<json, json> cases[] = {
      {"  Bobby  ", "Bobby"},
      {std::string(40, 'x'), std::string(32, 'x')},
      {std::string(31, 'x') + face, std::string(31, 'x')},
      {std::string(30, 'x') + face + "y", std::string(30, 'x') + face},
      {"   ", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed.dump());
    const auto set = reply(friends_.set_nickname(a_, {{"friendId", b_}, {"nickname", typed}}));
    EXPECT_EQ(set.answer.at("nickname"), stored);
    ASSERT_EQ(set.pushes.size(), 1u);
    EXPECT_EQ(set.pushes[0].users, std::vector<std::int64_t>{a_});
    EXPECT_TRUE(set.pushes[0].except_caller);
    EXPECT_EQ(set.pushes[0].payload, json({{"friendId", b_}, {"nickname", stored}}));
    EXPECT_EQ(friends_of(a_)[0].at("nickname"), stored);
  }
  reply(friends_.set_nickname(a_, {{"friendId", b_}, {"nickname", "Bobby"}}));
  EXPECT_EQ(friends_of(b_)[0].at("nickname"), nullptr);

  const std::pair<const char*, json> refused[] = {
      {"not a friend", {{"friendId", c_}, {"nickname", "C"}}},
      {"oneself", {{"friendId", a_}, {"nickname", "me"}}},
      {"friend id missing", {{"nickname", "B"}}},
      {"nickname a number", {{"friendId", b_}, {"nickname", 5}}},
      {"nickname with NUL", {{"friendId", b_}, {"nickname", std::string("Bo\0b", 4)}}},
      {"nickname over two lines", {{"friendId", b_}, {"nickname", "Bo\nb"}}},
      {"not an object", json(b_)},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(friends_.set_nickname(a_, payload)).error.empty());
  }
  EXPECT_EQ(friends_of(a_)[0].at("nickname"), "Bobby");

  // A friendship made again starts without the old nickname.
  reply(friends_.remove(b_, a_));
  befriend(a_, b_, "bob");
  EXPECT_EQ(friends_of(a_)[0].at("nickname"), nullptr);
}

TEST_F(FriendshipsTest, FriendListShowsPresenceAsOthersMaySeeIt) {
  befriend(a_, b_, "bob");
  set_presence(b_, "dnd", "busy");
  const auto friend_b = [&] { return friends_of(a_).at(0); };
  EXPECT_EQ(friend_b().at("online"), false);  // no socket
  EXPECT_EQ(friend_b().at("status"), "offline");
  EXPECT_EQ(friend_b().at("custom_status"), nullptr);

  connected_ = {b_};
  EXPECT_EQ(friend_b().at("online"), true);
  EXPECT_EQ(friend_b().at("status"), "dnd");
  EXPECT_EQ(friend_b().at("user_status"), "dnd");
  EXPECT_EQ(friend_b().at("custom_status"), "busy");

  set_presence(b_, "invisible", "busy");
  EXPECT_EQ(friend_b().at("online"), false);
  EXPECT_EQ(friend_b().at("status"), "offline");
  EXPECT_EQ(friend_b().at("user_status"), "offline");
  EXPECT_EQ(friend_b().at("custom_status"), nullptr);
  EXPECT_EQ(friend_b().dump().find("invisible"), std::string::npos);
}

TEST_F(FriendshipsTest, FriendRowsCarryTheActivityOfAFriendSeenOnline) {
  befriend(a_, b_, "bob");
  const auto started = clock_.clock()();
  activities_.share(b_, 1, {json{{"activity_type", "playing"}, {"name", "Counter-Strike 2"}}});
  const auto friend_b = [&] { return friends_of(a_).at(0); };
  EXPECT_EQ(friend_b().at("activity"), nullptr) << "no socket: offline, no activity";

  connected_ = {b_};
  const json playing = {{"activity_type", "playing"}, {"name", "Counter-Strike 2"}, {"started_at", started}};
  EXPECT_EQ(friend_b().at("activity"), playing);
  EXPECT_EQ(friend_b().at("activities"), json::array({playing}));

  set_presence(b_, "invisible", "away");
  EXPECT_EQ(friend_b().at("activity"), nullptr);
  EXPECT_EQ(friend_b().at("activities"), json::array());
}

TEST_F(FriendshipsTest, PresenceAudienceIsTheFriends) {
  befriend(a_, b_, "bob");
  befriend(c_, a_, "alice");
  reply(friends_.request(b_, "carol"));  // a request is no friendship
  const auto audience = [&](std::int64_t user) {
    return db_.db().read([&](store::Reader& r) { return presence_audience(r, user); });
  };
  EXPECT_EQ(audience(a_), (std::vector<std::int64_t>{b_, c_}));
  EXPECT_EQ(audience(b_), std::vector<std::int64_t>{a_});
  reply(friends_.remove(a_, b_));
  EXPECT_TRUE(audience(b_).empty());
}

}  // namespace
}  // namespace kavro::chat
