#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/common/activity_board.h"
#include "support/manual_clock.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

const json kGame = {{"activity_type", "playing"}, {"name", "Dota 2"}};
const json kTrack = {{"activity_type", "listening"}, {"name", "Spotify"}, {"track", "One"}, {"source", "spotify"}};

json with_start(json activity, std::int64_t started_at) {
  activity["started_at"] = started_at;
  return activity;
}

class ActivityBoardTest : public ::testing::Test {
 protected:
  std::int64_t now() { return clock_.clock()(); }

  testing::ManualClock clock_;
  ActivityBoard board_{clock_.clock()};
};

TEST_F(ActivityBoardTest, AnActivityKeepsItsStartWhileItGoesOn) {
  const auto start = now();
  EXPECT_TRUE(board_.share(7, 1, {kGame}));
  clock_.advance(60'000);
  json changed_details = kGame;
  changed_details["details"] = "Ranked";
  EXPECT_TRUE(board_.share(7, 1, {changed_details, kTrack})) << "details and a new track are a change";
  EXPECT_EQ(board_.shown(7), json::array({with_start(changed_details, start), with_start(kTrack, now())}));

  clock_.advance(1'000);
  const auto next_track_start = now();
  json next_track = kTrack;
  next_track["track"] = "Two";
  EXPECT_TRUE(board_.share(7, 1, {changed_details, next_track}));
  EXPECT_EQ(board_.shown(7).at(0).at("started_at"), start) << "the game goes on";
  EXPECT_EQ(board_.shown(7).at(1).at("started_at"), next_track_start) << "another track begins anew";
  EXPECT_FALSE(board_.share(7, 1, {changed_details, next_track})) << "the same again is no change";
}

TEST_F(ActivityBoardTest, EachConnectionSharesItsOwnAndTheLatestShows) {
  const auto start = now();
  board_.share(7, 1, {kGame});  // the desktop client
  EXPECT_FALSE(board_.share(7, 2, {})) << "a browser tab that shares nothing hides nothing";
  EXPECT_EQ(board_.shown(7), json::array({with_start(kGame, start)}));
  EXPECT_FALSE(board_.drop(7, 2)) << "nor does its sign-out";

  clock_.advance(5'000);
  EXPECT_TRUE(board_.share(7, 2, {kGame, kTrack}));
  EXPECT_EQ(board_.shown(7).at(0).at("started_at"), start) << "the game another connection shares goes on";
  EXPECT_TRUE(board_.drop(7, 2));
  EXPECT_EQ(board_.shown(7), json::array({with_start(kGame, start)}));
  EXPECT_TRUE(board_.drop(7, 1));
  EXPECT_EQ(board_.shown(7), json::array());
  EXPECT_FALSE(board_.drop(7, 1));
  EXPECT_EQ(board_.shown(8), json::array()) << "users are kept apart";
}

TEST(ActivityUpdatePayload, FirstActivityAndTheList) {
  EXPECT_EQ(activity_update_payload(3, json::array({kGame, kTrack})),
            (json{{"userId", 3}, {"activity", kGame}, {"activities", {kGame, kTrack}}}));
  EXPECT_EQ(activity_update_payload(3, json::array()),
            (json{{"userId", 3}, {"activity", nullptr}, {"activities", json::array()}}));
}

}  // namespace
}  // namespace kavro::chat
