#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "voice_fixture.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::Calls;
using testing::Client;
using testing::heard;
using testing::kOffer;

using Lines = std::vector<std::string>;

// One-to-one calls: ana and ben are friends; cem takes messages from friends only and is nobody's
// friend; dan takes them from friends only and is ana's friend.
class DirectCallTest : public testing::VoiceFixture {
 protected:
  json call(const Client& ws, std::int64_t recipient) { return ask(ws, "call:initiate", {{"recipientId", recipient}}); }
  std::string id(std::int64_t user) const { return std::to_string(user); }
  Client cem_socket() { return connect(cem_); }
  std::string placed(std::int64_t caller, std::int64_t callee) const {
    return "placed " + id(caller) + " " + id(callee);
  }
  std::string missed(std::int64_t caller, std::int64_t callee) const {
    return "ended " + id(caller) + " " + id(callee) + " missed";
  }
  // The unit reports each user's media path up.
  void media_up(const std::vector<std::int64_t>& users) {
    for (const auto user : users) signalling_.session_connected(unit_.last_session.at(user), user);
  }
  // No call left anywhere: none rings or runs, nobody is in one, no media session is open.
  void expect_no_call(const std::string& why) {
    EXPECT_TRUE(voice_->direct_calls().all().empty()) << why;
    EXPECT_TRUE(voice_->sessions().all().empty()) << why;
  }

  std::int64_t ana_ = world_.user("ana");
  std::int64_t ben_ = world_.user("ben");
  std::int64_t cem_ = world_.user("cem");
  std::int64_t dan_ = world_.user("dan");
  std::int64_t eve_ = world_.user("eve");
  bool settings_ = [this] {
    world_.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)",
                {ana_, ben_, ben_, ana_});
    world_.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)",
                {ana_, dan_, dan_, ana_});
    for (const auto user : {cem_, dan_}) {
      world_.exec("INSERT INTO user_settings (user_id, allow_dm_without_friend) VALUES (?, 0)", {user});
    }
    return true;
  }();
};

TEST_F(DirectCallTest, ACallRingsEveryDeviceOfTheCalleeAndTheAnswerStopsTheOthers) {
  world_.exec("UPDATE users SET display_name = 'Ana A', avatar_url = '/api/media/4' WHERE id = ?", {ana_});
  const auto ana = connect(ana_);
  const auto ben_phone = connect(ben_);
  const auto ben_laptop = connect(ben_);
  EXPECT_EQ(call(ana, ben_), json::object());
  // The caller's first offer goes out at once, before anyone answers.
  tell(ana, "sfu:offer", kOffer);
  EXPECT_EQ(unit_.take(), (Calls{"admit direct:1 " + id(ana_) + " -> 1", "offer 1 v=0 offer"}));
  EXPECT_EQ(journal_.take(), Lines{placed(ana_, ben_)});
  const json incoming = {
      {"callerId", ana_}, {"callerName", "ana"}, {"callerDisplayName", "Ana A"}, {"callerAvatar", "/api/media/4"}};
  for (const auto& device : {ben_phone, ben_laptop}) {
    EXPECT_EQ(heard(device).of("call:incoming"), std::vector<json>{incoming});
  }
  ana->take();

  tell(ben_laptop, "call:answer", {{"callerId", ana_}});
  EXPECT_EQ(heard(ana).names(), std::vector<std::string>{"call:answered"});
  EXPECT_EQ(heard(ben_phone).names(), std::vector<std::string>{"call:ended"}) << "the other device stops ringing";
  EXPECT_EQ(heard(ben_laptop).names(), std::vector<std::string>{});
  EXPECT_EQ(unit_.take(), Calls{"admit direct:1 " + id(ben_) + " -> 2"});

  // The phone tears its ringing down: that neither ends the laptop's media nor declines the call.
  tell(ben_phone, "sfu:leave", json::object());
  tell(ben_phone, "call:decline", {{"callerId", ana_}});
  tell(ben_phone, "call:answer", {{"callerId", ana_}});
  EXPECT_EQ(unit_.take(), Calls{});
  EXPECT_EQ(heard(ana).names(), std::vector<std::string>{});
  EXPECT_EQ(voice_->direct_calls().of(ana_)->answered_at, clock_.clock()());
}

TEST_F(DirectCallTest, AHangUpOfEitherSideEndsItForBothWithOneLog) {
  for (const bool caller_hangs_up : {true, false}) {
    const auto ana = connect(ana_);
    const auto ben = connect(ben_);
    call(ana, ben_);
    media_up({ana_});
    tell(ben, "call:answer", {{"callerId", ana_}});
    clock_.advance(1'000);
    media_up({ben_});
    settle();
    clock_.advance(90'000);
    const auto& [leaver, stayer, peer] = caller_hangs_up ? std::tuple{ana, ben, ben_} : std::tuple{ben, ana, ana_};
    tell(leaver, "call:end", {{"targetId", peer}});
    EXPECT_EQ(heard(stayer).names(), std::vector<std::string>{"call:ended"}) << caller_hangs_up;
    EXPECT_EQ(heard(leaver).names(), std::vector<std::string>{}) << caller_hangs_up;
    const auto left = unit_.take();
    EXPECT_EQ(left.size(), 2u) << "both media sessions close";
    EXPECT_EQ(journal_.take(), Lines{"ended " + id(ana_) + " " + id(ben_) + " after 90000 ms"})
        << "the caller's log, whoever hung up";
    // The other side's hang-up crosses it: nothing more happens.
    tell(stayer, "call:end", {{"targetId", caller_hangs_up ? ana_ : ben_}});
    EXPECT_EQ(journal_.take(), Lines{});
    EXPECT_EQ(heard(leaver).names(), std::vector<std::string>{});
    expect_no_call("after the hang-up");
    ana->drop();
    ben->drop();
    sockets_.scheduler.drain();
    settle();
  }
}

TEST_F(DirectCallTest, ACallNobodyAnswersEndsAsMissedOnceHoweverItEnds) {
  struct Way {
    const char* how;
    std::function<void(const Client& ana, const Client& ben, const Client& ben_tablet)> end;
    std::vector<std::string> ana_hears;
    std::vector<std::string> tablet_hears;
  };
  const std::vector<Way> ways = {
      {"the caller hangs up",
       [&](const Client& ana, const Client&, const Client&) {
         tell(ana, "call:end", {{"targetId", ben_}});
       },
       {},
       {"call:ended"}},
      {"the callee declines",
       [&](const Client&, const Client& ben, const Client&) {
         tell(ben, "call:decline", {{"callerId", ana_}});
       },
       {"call:declined"},
       {"call:ended"}},
      {"it rings out",
       [&](const Client&, const Client&, const Client&) {
         sockets_.scheduler.advance(std::chrono::seconds(29));
         EXPECT_FALSE(voice_->direct_calls().all().empty()) << "still ringing";
         sockets_.scheduler.advance(std::chrono::seconds(1));
       },
       {"call:ended"},
       {"call:ended"}},
      {"the callee's last voice socket goes",
       [&](const Client&, const Client& ben, const Client& ben_tablet) {
         ben->drop();
         ben_tablet->drop();
         sockets_.scheduler.drain();
       },
       {"call:ended"},
       {}},
      {"the caller's last voice socket goes",
       [&](const Client& ana, const Client&, const Client&) {
         ana->drop();
         sockets_.scheduler.drain();
       },
       {},
       {"call:ended"}},
  };
  for (const auto& way : ways) {
    const auto ana = connect(ana_);
    const auto ben = connect(ben_);
    const auto ben_tablet = connect(ben_);
    call(ana, ben_);
    settle();
    way.end(ana, ben, ben_tablet);
    EXPECT_EQ(heard(ana).names(), way.ana_hears) << way.how;
    EXPECT_EQ(heard(ben_tablet).names(), way.tablet_hears) << way.how;
    EXPECT_EQ(journal_.take(), Lines{missed(ana_, ben_)}) << way.how;
    EXPECT_EQ(unit_.take(), Calls{"leave " + std::to_string(unit_.last_session.at(ana_))}) << way.how;
    expect_no_call(way.how);
    sockets_.scheduler.advance(std::chrono::seconds(60));
    EXPECT_EQ(journal_.take(), Lines{}) << way.how << ": no second log from the ring time-out";
    for (const auto& c : {ana, ben, ben_tablet}) c->drop();
    sockets_.scheduler.drain();
    settle();
  }
}

TEST_F(DirectCallTest, OnlyWhoMayMessageTheCalleeMayCallAndABusyCalleeIsRefused) {
  const auto ana = connect(ana_);
  const auto ana_laptop = connect(ana_);
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  const auto dan = connect(dan_);
  struct Case {
    const char* why;
    json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"a callee who takes messages from friends only",
       {{"recipientId", cem_}},
       "This user only accepts calls from friends."},
      {"the caller themself", {{"recipientId", ana_}}, "You cannot call yourself."},
      {"nobody", {{"recipientId", 9999}}, "User not found."},
      {"a text id", {{"recipientId", id(ben_)}}, "Invalid recipient."},
      {"no payload", json::array(), "Invalid recipient."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ask(ana, "call:initiate", c.payload).value("error", ""), c.error) << c.why;
  }
  EXPECT_EQ(heard(cem).names(), std::vector<std::string>{}) << "nothing rang";
  EXPECT_EQ(unit_.take(), Calls{});
  EXPECT_EQ(journal_.take(), Lines{});

  EXPECT_EQ(call(ana, dan_), json::object()) << "a friend may call who takes messages from friends only";
  EXPECT_EQ(heard(dan).of("call:incoming").size(), 1u);
  settle();

  // A second call to someone busy: refused to the calling page alone, and nothing rings.
  world_.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0), (?, ?, 0)",
              {dan_, eve_, eve_, dan_});
  const auto eve = connect(eve_);
  const auto eve_laptop = connect(eve_);
  EXPECT_EQ(call(eve, dan_), json::object());
  EXPECT_EQ(pending_of("call:error"), (std::vector<json>{{{"error", "dan is in another call."}}}));
  EXPECT_EQ(heard(eve_laptop).names(), std::vector<std::string>{}) << "not the caller's other devices";
  EXPECT_EQ(call(ben, ana_), json::object());
  EXPECT_EQ(pending_of("call:error"), (std::vector<json>{{{"error", "ana is in another call."}}}))
      << "the one who calls is busy too";
  EXPECT_EQ(call(ben, dan_).value("error", ""), "This user only accepts calls from friends.")
      << "someone who may not call learns nothing of the call";
  for (const auto& ws : {ana, ana_laptop, dan}) EXPECT_EQ(heard(ws).names(), std::vector<std::string>{});
  EXPECT_EQ(journal_.take(), Lines{});
  EXPECT_EQ(ask(dan, "call:initiate", {{"recipientId", ben_}}).value("error", ""), "You're already in a call.");

  // Someone without a voice socket cannot be rung.
  tell(ana, "call:end", {{"targetId", dan_}});
  settle();
  const auto fay = world_.user("fay");
  EXPECT_EQ(call(ana, fay), json::object());
  EXPECT_EQ(pending_of("call:error"), (std::vector<json>{{{"error", "fay can't take calls right now."}}}));
  expect_no_call("nobody was rung");
  EXPECT_EQ(journal_.take(), Lines{});
}

// Invisible is offline to others: whether ben can take the call or not, ana's call rings until it
// ends as missed, and a ben who cannot take it hears nothing of it.
TEST_F(DirectCallTest, ACallerOfAnInvisibleUserHearsTheSameWhetherOrNotTheyCanTakeTheCall) {
  world_.exec("UPDATE users SET status = 'invisible' WHERE id = ?", {ben_});
  struct Case {
    const char* ben_is;
    bool rings_at_ben;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"away, without a voice socket", false, false},
      {"in a call with eve", false, true},
      {"there, free", true, false},
  };
  for (const auto& c : cases) {
    std::vector<Client> ben_devices;
    if (c.busy || c.rings_at_ben) ben_devices.push_back(connect(ben_));
    const auto eve = connect(eve_);
    if (c.busy) {
      call(eve, ben_);
      tell(ben_devices[0], "call:answer", {{"callerId", eve_}});
    }
    settle();

    const auto ana = connect(ana_);
    EXPECT_EQ(call(ana, ben_), json::object()) << c.ben_is;
    EXPECT_EQ(pending_.size(), 0u) << c.ben_is << ": no call:error";
    EXPECT_EQ(journal_.take(), Lines{placed(ana_, ben_)}) << c.ben_is;
    const auto rung = heard(ben_devices.empty() ? eve : ben_devices[0]).of("call:incoming");
    EXPECT_EQ(rung.size(), c.rings_at_ben ? 1u : 0u) << c.ben_is;
    sockets_.scheduler.advance(std::chrono::seconds(30));
    EXPECT_EQ(heard(ana).names(), std::vector<std::string>{"call:ended"}) << c.ben_is << ": missed";
    EXPECT_EQ(journal_.take(), Lines{missed(ana_, ben_)}) << c.ben_is;
    if (c.busy) {
      EXPECT_EQ(heard(ben_devices[0]).names(), std::vector<std::string>{}) << "ben hears nothing of it";
      EXPECT_EQ(heard(eve).names(), std::vector<std::string>{});
      ASSERT_TRUE(voice_->direct_calls().of(ben_)) << "ben's own call goes on";
      EXPECT_EQ(voice_->direct_calls().of(ben_)->caller, eve_);
      tell(eve, "call:end", {{"targetId", ben_}});
    }
    expect_no_call(c.ben_is);
    for (const auto& ws : ben_devices) ws->drop();
    eve->drop();
    ana->drop();
    sockets_.scheduler.drain();
    settle();
  }
}

TEST_F(DirectCallTest, MuteAndShareReachThePeerAndWhatChangedWhileItRangComesWithTheAnswer) {
  const auto ana = connect(ana_);
  const auto ben = connect(ben_);
  const auto ben_phone = connect(ben_);
  call(ana, ben_);
  settle();
  tell(ana, "call:mute-state", {{"muted", true}, {"deafened", false}});
  tell(ana, "call:screen-share", {{"sharing", true}});
  EXPECT_EQ(heard(ben).names(), std::vector<std::string>{}) << "told on answering";

  tell(ben, "call:answer", {{"callerId", ana_}});
  const auto answered = heard(ben);
  EXPECT_EQ(answered.of("call:peer-state"), (std::vector<json>{{{"muted", true}, {"deafened", false}}}));
  EXPECT_EQ(answered.of("call:screen-share"), (std::vector<json>{{{"userId", ana_}, {"sharing", true}}}));
  EXPECT_EQ(heard(ben_phone).names(), std::vector<std::string>{"call:ended"}) << "only the answering page";

  tell(ben, "call:mute-state", {{"muted", false}, {"deafened", true}});
  tell(ben, "call:mute-state", {{"muted", false}, {"deafened", true}});  // no change, no push
  tell(ana, "call:screen-share", {{"sharing", false}});
  EXPECT_EQ(heard(ana).of("call:peer-state"), (std::vector<json>{{{"muted", false}, {"deafened", true}}}));
  EXPECT_EQ(heard(ben).of("call:screen-share"), (std::vector<json>{{{"userId", ana_}, {"sharing", false}}}));
  tell(cem_socket(), "call:mute-state", {{"muted", true}, {"deafened", true}});
  EXPECT_EQ(heard(ana).names(), std::vector<std::string>{}) << "someone outside the call reaches nobody";
}

TEST_F(DirectCallTest, AnotherCallOfEitherPartyEndsTheOneToOneCallAndTheCalleeLeavesItsChannelToAnswer) {
  const auto server = world_.server(ben_);
  world_.join(server, ana_);
  const auto lounge = world_.channel(server, "voice");
  const auto ana = connect(ana_);
  const auto ben = connect(ben_);
  join(ben, lounge, server);
  call(ana, ben_);
  settle();
  // Ringing leaves the callee where they are; answering takes them out of the channel first.
  EXPECT_EQ(voice_->sessions().call_of(ben_)->kind, CallKind::channel);
  tell(ben, "call:answer", {{"callerId", ana_}});
  EXPECT_EQ(heard(ben).of("voice:channel-users").size(), 1u) << "the channel without ben";
  EXPECT_EQ(voice_->sessions().call_of(ben_)->kind, CallKind::direct);
  media_up({ben_, ana_});
  settle();

  clock_.advance(5'000);
  join(ana, lounge, server);
  EXPECT_EQ(heard(ben).names(), (std::vector<std::string>{"call:ended", "voice:channel-users"}));
  EXPECT_EQ(journal_.take(), Lines{"ended " + id(ana_) + " " + id(ben_) + " after 5000 ms"});
  EXPECT_FALSE(voice_->sessions().call_of(ben_));
  EXPECT_EQ(voice_->sessions().call_of(ana_)->kind, CallKind::channel);
}

TEST_F(DirectCallTest, AnAnsweredCallWhoseMediaNeverConnectsEndsAsMissed) {
  struct Way {
    const char* how;
    std::vector<std::int64_t> up;
  };
  for (const auto& [how, up] : std::vector<Way>{{"neither path comes up", {}},
                                                {"only the caller's path comes up", {ana_}},
                                                {"only the callee's path comes up", {ben_}}}) {
    const auto ana = connect(ana_);
    const auto ben = connect(ben_);
    call(ana, ben_);
    tell(ben, "call:answer", {{"callerId", ana_}});
    media_up(up);
    // A report of a session the user has left changes nothing.
    signalling_.session_connected(999, ben_);
    settle();
    clock_.advance(15'000);
    tell(ana, "call:end", {{"targetId", ben_}});
    EXPECT_EQ(journal_.take(), Lines{missed(ana_, ben_)}) << how;
    expect_no_call(how);
    ana->drop();
    ben->drop();
    sockets_.scheduler.drain();
    settle();
  }
}

}  // namespace
}  // namespace kavro::voice
