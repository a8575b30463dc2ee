#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/presence/activity_payload.h"
#include "chat/presence/presence_service.h"
#include "realtime/realtime.h"
#include "support/realtime_fakes.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

TEST(ActivityPayload, KeepsOnlyWhatIsKnownAndChecked) {
  const json game = {{"activity_type", "playing"}, {"name", "Dota 2"}, {"details", nullptr}};
  const json track = {{"activity_type", "listening"},
                      {"name", "Spotify"},
                      {"details", "Band — Album"},
                      {"track", "Song"},
                      {"artist", "Band"},
                      {"album", nullptr},
                      {"album_art_url", "https://i.scdn.co/image/ab67"},
                      {"progress_ms", 1000},
                      {"duration_ms", 200000},
                      {"position_at", 1700000000000},
                      {"source", "spotify"}};
  const auto both = std::get<std::vector<json>>(
      parse_activity_update({{"activity_type", "playing"}, {"name", "x"}, {"activities", {game, track}}}));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], (json{{"activity_type", "playing"}, {"name", "Dota 2"}}));
  json expected_track = track;
  expected_track.erase("album");
  EXPECT_EQ(both[1], expected_track);

  const auto alone = std::get<std::vector<json>>(parse_activity_update(
      {{"activity_type", "coding"}, {"name", "Visual Studio Code"}, {"started_at", 1}, {"x", 2}}));
  EXPECT_EQ(alone, std::vector<json>{(json{{"activity_type", "coding"}, {"name", "Visual Studio Code"}})})
      << "a client's own start time and unknown keys are dropped";
  EXPECT_TRUE(std::get<std::vector<json>>(parse_activity_update(nullptr)).empty());
  EXPECT_TRUE(std::get<std::vector<json>>(parse_activity_update({{"activities", json::array()}})).empty());
}

TEST(ActivityPayload, Refusals) {
  const json ok = {{"activity_type", "playing"}, {"name", "Dota 2"}};
  const auto with = [&](const char* key, json value) {
    json activity = ok;
    activity[key] = std::move(value);
    return activity;
  };
  const std::pair<const char*, json> refused[] = {
      {"not an object", json::array({ok})},
      {"a text", "Dota 2"},
      {"three activities", {{"activities", {ok, ok, ok}}}},
      {"activities not a list", {{"activities", ok}}},
      {"unknown type", with("activity_type", "watching")},
      {"no name", {{"activity_type", "playing"}}},
      {"blank name", with("name", "   ")},
      {"name not a text", with("name", 5)},
      {"long name", with("name", std::string(129, 'n'))},
      {"control character", with("details", "a\nb")},
      {"long details", with("details", std::string(257, 'd'))},
      {"picture not a text", with("album_art_url", 7)},
      {"negative progress", with("progress_ms", -1)},
      {"fractional duration", with("duration_ms", 1.5)},
      {"progress as text", with("progress_ms", "10")},
      {"unknown source", with("source", "elsewhere")},
  };
  for (const auto& [what, payload] : refused) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_activity_update(payload))) << what;
  }
}

TEST(ActivityPayload, PicturesFromAnywhereButTheMusicServiceAreDropped) {
  for (const char* url : {"http://i.scdn.co/image/x", "https://tracker.example/x.png", "https://i.scdn.co.evil/x",
                          "https://i.scdn.co", "https://user@i.scdn.co/x"}) {
    const json track = {{"activity_type", "listening"}, {"name", "Spotify"}, {"track", "Song"}, {"album_art_url", url}};
    const auto parsed = std::get<std::vector<json>>(parse_activity_update(track));
    ASSERT_EQ(parsed.size(), 1u) << url;
    EXPECT_FALSE(parsed[0].contains("album_art_url")) << url;
    EXPECT_EQ(parsed[0].at("track"), "Song") << url;
  }
}

// The service over fake sockets: alice (two connections) and her friend bob, and carol, who
// shares nothing with alice.
class ActivitySharingTest : public ::testing::Test {
 protected:
  ActivitySharingTest() {
    alice_ = add_user("alice");
    bob_ = add_user("bob");
    carol_ = add_user("carol");
    data_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)",
              {alice_, bob_, bob_, alice_});
    });
    chat_.set_authenticator([](const realtime::ConnectRequest& request) -> realtime::AuthResult {
      return realtime::Session{request.auth.at("user").get<std::int64_t>(), "", {}};
    });
    bind_presence(data_.db(), chat_, std::make_shared<ActivityBoard>());
  }
  std::int64_t add_user(const char* name) {
    return data_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }
  std::shared_ptr<testing::FakeWebSocket> connect(std::int64_t user) {
    auto upgrade =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<testing::FakeWebSocket>();
    std::get<net::WebSocketAccept>(upgrade).on_open(ws);
    ws->receive("40" + json{{"user", user}}.dump());
    scheduler_.drain();
    sockets_.push_back(ws);
    take_all();
    return ws;
  }
  void emit(testing::FakeWebSocket& ws, const json& payload, int ack = 1) {
    ws.receive("42" + std::to_string(ack) + json::array({"user:updateActivity", payload}).dump());
    scheduler_.drain();
  }
  // The pushes a socket received since the last look, each [event, payload].
  std::vector<json> pushes(testing::FakeWebSocket& ws) {
    std::vector<json> out;
    for (const auto& frame : ws.take()) {
      if (frame.starts_with("42[")) out.push_back(json::parse(frame.substr(2)));
    }
    return out;
  }
  // The "activity:update" payloads among them.
  std::vector<json> updates(testing::FakeWebSocket& ws) {
    std::vector<json> out;
    for (const auto& packet : pushes(ws)) {
      if (packet.at(0) == "activity:update") out.push_back(packet.at(1));
    }
    return out;
  }
  void change_status(testing::FakeWebSocket& ws, const json& change) {
    ws.receive("429" + json::array({"user:updateStatus", change}).dump());
    scheduler_.drain();
  }
  void take_all() {
    for (auto& ws : sockets_) ws->take();
  }
  void set_status(const char* status) {
    data_.db().write([&](store::Transaction& tx) {
      tx.exec("UPDATE users SET status = ? WHERE id = ?", {std::string(status), alice_});
    });
  }

  testing::TestDatabase data_;
  testing::ManualScheduler scheduler_;
  realtime::Realtime realtime_{scheduler_};
  realtime::Namespace& chat_ = realtime_.of("/");
  std::vector<std::shared_ptr<testing::FakeWebSocket>> sockets_;
  std::int64_t alice_ = 0, bob_ = 0, carol_ = 0;
};

TEST_F(ActivitySharingTest, ASharedActivityReachesTheUserAndFriendsOnlyOnChange) {
  auto desktop = connect(alice_);
  auto tab = connect(alice_);
  auto bob = connect(bob_);
  auto carol = connect(carol_);
  const json game = {{"activity_type", "playing"}, {"name", "Counter-Strike 2"}, {"details", nullptr}};
  emit(*desktop, {{"activity_type", "playing"}, {"name", "Counter-Strike 2"}, {"activities", {game}}});
  EXPECT_EQ(desktop->take().front(), "431[{}]");
  const auto seen = updates(*bob);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at("userId"), alice_);
  EXPECT_EQ(seen[0].at("activity").at("name"), "Counter-Strike 2");
  EXPECT_TRUE(seen[0].at("activity").at("started_at").is_number_integer());
  EXPECT_EQ(seen[0].at("activities").size(), 1u);
  EXPECT_EQ(updates(*tab).size(), 1u) << "the user's other connections hear it too";
  EXPECT_TRUE(updates(*carol).empty()) << "nobody outside the audience";

  emit(*desktop, {{"activity_type", "playing"}, {"name", "Counter-Strike 2"}, {"activities", {game}}});
  EXPECT_TRUE(updates(*bob).empty()) << "the same activity again pushes nothing";

  // The browser tab signs out: it clears only its own, and the game stays shown.
  emit(*tab, nullptr);
  tab->drop();
  scheduler_.drain();
  EXPECT_TRUE(updates(*bob).empty());

  set_status("invisible");
  desktop->receive("422" + json::array({"user:updateStatus", {{"status", "invisible"}}}).dump());
  scheduler_.drain();
  const auto hidden = updates(*bob);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].at("activities"), json::array()) << "an invisible user shows no activity";

  desktop->receive("423" + json::array({"user:updateStatus", {{"status", "online"}}}).dump());
  scheduler_.drain();
  ASSERT_EQ(updates(*bob).size(), 1u);
  desktop->drop();
  scheduler_.drain();
  const auto gone = updates(*bob);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].at("activity"), nullptr) << "the last connection's activity goes with it";
}

TEST_F(ActivitySharingTest, AStatusChangeAndTheLastSocketLeavingPushPresenceThenActivity) {
  auto desktop = connect(alice_);
  auto tab = connect(alice_);
  auto bob = connect(bob_);
  auto carol = connect(carol_);
  const json game = {{"activity_type", "playing"}, {"name", "Chess"}};
  emit(*desktop, {{"activity_type", "playing"}, {"name", "Chess"}, {"activities", {game}}});
  take_all();
  const auto presence = [this](bool online, const char* status, const char* custom) {
    return json{{"userId", alice_}, {"online", online}, {"status", status}, {"custom_status", custom}};
  };
  const auto shown_game = [](const json& packet) {
    return packet.at(1).at("activities").size() == 1 && packet.at(1).at("activities")[0].at("name") == "Chess";
  };

  change_status(*desktop, {{"status", "invisible"}, {"custom_status", "away"}});
  auto own = pushes(*desktop);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0], json::array({"presence:update", presence(false, "invisible", "away")}));
  EXPECT_EQ(own[1].at(0), "activity:update");
  EXPECT_TRUE(shown_game(own[1])) << "the user still sees their own activity";
  auto seen = pushes(*bob);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json::array({"presence:update", presence(false, "offline", "")}));
  EXPECT_EQ(seen[1].at(0), "activity:update");
  EXPECT_EQ(seen[1].at(1).at("activities"), json::array());

  change_status(*desktop, {{"status", "dnd"}});
  seen = pushes(*bob);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json::array({"presence:update", presence(true, "dnd", "away")}));
  EXPECT_TRUE(shown_game(seen[1]));

  // A socket that is not the last takes only its own activity along.
  emit(*tab, {{"activity_type", "listening"}, {"name", "Radio"}});
  take_all();
  tab->drop();
  scheduler_.drain();
  seen = pushes(*bob);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at(0), "activity:update");
  EXPECT_TRUE(shown_game(seen[0]));

  desktop->drop();
  scheduler_.drain();
  seen = pushes(*bob);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json::array({"presence:update", presence(false, "offline", "")}));
  EXPECT_EQ(seen[1].at(0), "activity:update");
  EXPECT_EQ(seen[1].at(1).at("activity"), nullptr);
  EXPECT_TRUE(pushes(*carol).empty()) << "nobody outside the audience";
}

TEST_F(ActivitySharingTest, RefusedPayloadsAreAnsweredAndChangeNothing) {
  auto desktop = connect(alice_);
  auto bob = connect(bob_);
  emit(*desktop, {{"activity_type", "watching"}, {"name", "x"}});
  const auto frames = desktop->take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].find("Invalid activity"), std::string::npos) << frames[0];
  EXPECT_TRUE(updates(*bob).empty());
}

}  // namespace
}  // namespace kavro::chat
