#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "voice/media_forwarding.h"
#include "voice_fixture.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::Calls;
using testing::Client;
using testing::heard;
using testing::ids;
using testing::kOffer;
using testing::VoiceSockets;

class VoiceServiceTest : public testing::VoiceFixture {
 protected:
  // ana owns the server; ben and cem are members; dan is a member who may not see channels; eve is
  // in no server.
  std::int64_t ana_ = world_.user("ana");
  std::int64_t ben_ = world_.user("ben");
  std::int64_t cem_ = world_.user("cem");
  std::int64_t dan_ = world_.user("dan");
  std::int64_t eve_ = world_.user("eve");
  std::int64_t server_ = world_.server(ana_, chat::permission::everyone_default & ~chat::permission::view_channel);
  std::int64_t other_server_ = world_.server(eve_);
  bool members_ = [this] {
    for (const auto user : {ben_, cem_, dan_}) world_.join(server_, user);
    world_.grant(server_, ben_, chat::permission::view_channel);
    world_.grant(server_, cem_, chat::permission::view_channel);
    return true;
  }();
  std::int64_t lounge_ = world_.channel(server_, "voice");
  std::int64_t stage_ = world_.channel(server_, "voice");
  std::int64_t text_ = world_.channel(server_, "text");
  std::int64_t foreign_ = world_.channel(other_server_, "voice");
};

TEST_F(VoiceServiceTest, OnlyAMemberWhoSeesTheVoiceChannelGetsInAndAnOfferAfterARefusalIsDropped) {
  struct Case {
    const char* who;
    std::int64_t user;
    json payload;
  };
  const std::vector<Case> refused = {
      {"a user of no server of the channel", eve_, {{"channelId", lounge_}, {"serverId", server_}}},
      {"a member who may not see it", dan_, {{"channelId", lounge_}, {"serverId", server_}}},
      {"a text channel", ben_, {{"channelId", text_}, {"serverId", server_}}},
      {"another server's channel named as this one's", ben_, {{"channelId", foreign_}, {"serverId", server_}}},
      {"a channel that does not exist", ben_, {{"channelId", 9999}, {"serverId", server_}}},
      {"no server", ben_, {{"channelId", lounge_}}},
      {"a text id", ben_, {{"channelId", std::to_string(lounge_)}, {"serverId", server_}}},
      {"no payload", ben_, json::array()},
  };
  for (const auto& c : refused) {
    const auto ws = connect(c.user);
    // The client sends its first offer right behind the join, without waiting for the answer.
    ws->receive(VoiceSockets::event("voice:join", c.payload, 1));
    ws->receive(VoiceSockets::event("sfu:offer", kOffer));
    const auto got = heard(ws);
    ASSERT_EQ(got.acks.size(), 1u) << c.who;
    EXPECT_TRUE(got.acks[0].second.contains("error")) << c.who;
    EXPECT_EQ(got.events.size(), 0u) << c.who << ": no answer to the offer";
    EXPECT_EQ(unit_.take(), Calls{}) << c.who;
  }
  EXPECT_TRUE(voice_->sessions().all().empty());

  const auto ben = connect(ben_);
  ben->receive(VoiceSockets::event("voice:join", {{"channelId", lounge_}, {"serverId", server_}}, 1));
  ben->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), (Calls{"admit channel:" + std::to_string(lounge_) + " " + std::to_string(ben_) + " -> 1",
                                 "offer 1 v=0 offer"}));
  const auto got = heard(ben);
  ASSERT_EQ(got.acks.size(), 1u);
  EXPECT_EQ(ids(got.acks[0].second.at("users")), std::vector<std::int64_t>{ben_});
  EXPECT_EQ(got.of("sfu:answer").size(), 1u);
}

TEST_F(VoiceServiceTest, OccupantsReachEveryMemberWhoSeesTheChannelAndChangesReachTheOthersInIt) {
  const auto ana = connect(ana_);
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  const auto dan = connect(dan_);
  const auto eve = connect(eve_);
  join(ben, lounge_, server_);
  settle();
  join(cem, lounge_, server_);
  const auto lists = [&](const Client& ws) { return heard(ws).of("voice:channel-users"); };
  for (const auto& viewer : {ana, ben}) {
    const auto seen = lists(viewer);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("channelId"), lounge_);
    EXPECT_EQ(ids(seen[0].at("users")), (std::vector<std::int64_t>{ben_, cem_})) << "in the order they joined";
    EXPECT_EQ(seen[0].at("users")[1].at("username"), "cem");
    EXPECT_EQ(seen[0].at("users")[1].at("is_muted"), false);
  }
  ASSERT_EQ(pending_.size(), 1u) << "the joiner hears the list too";
  EXPECT_EQ(dan->take().size(), 0u) << "a member who may not see the channel hears nothing";
  EXPECT_EQ(eve->take().size(), 0u);

  tell(cem, "voice:mute-state", {{"muted", true}, {"deafened", true}});
  tell(cem, "voice:mute-state", {{"muted", true}, {"deafened", true}});  // no change, no push
  const auto muted = lists(ana);
  ASSERT_EQ(muted.size(), 1u);
  EXPECT_EQ(muted[0].at("users")[1].at("is_muted"), true);
  EXPECT_EQ(muted[0].at("users")[1].at("is_deafened"), true);

  settle();
  tell(cem, "voice:screen-share", {{"sharing", true}});
  EXPECT_EQ(heard(ben).of("voice:screen-share"),
            (std::vector<json>{{{"channelId", lounge_}, {"userId", cem_}, {"sharing", true}}}));
  EXPECT_EQ(cem->take().size(), 0u) << "never echoed to the sharer";
  EXPECT_EQ(ana->take().size(), 0u) << "only the others in the channel";

  // A newcomer learns who shares already.
  join(ana, lounge_, server_);
  std::vector<std::string> names;
  for (const auto& e : pending_) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"voice:channel-users", "voice:screen-share"}));

  settle();
  tell(cem, "voice:leave", json::object());
  EXPECT_EQ(heard(ben).names(), (std::vector<std::string>{"voice:user-left", "voice:channel-users"}));
  const auto after = heard(cem);
  ASSERT_EQ(after.of("voice:channel-users").size(), 1u) << "the leaver sees the list without them";
  EXPECT_EQ(ids(after.of("voice:channel-users")[0].at("users")), (std::vector<std::int64_t>{ben_, ana_}));
  EXPECT_EQ(unit_.take(), Calls{"leave 2"});
}

TEST_F(VoiceServiceTest, AUserIsInOneCallAtATimeAndLeavesWithTheLastSocket) {
  const auto group = world_.group(ben_, {cem_});
  const auto ben_phone = connect(ben_);
  const auto ben_laptop = connect(ben_);
  const auto cem = connect(cem_);
  join(ben_phone, lounge_, server_);
  join(cem, lounge_, server_);
  settle();

  ask(ben_laptop, "group:call:join", {{"groupId", group}});
  EXPECT_EQ(heard(cem).names(), (std::vector<std::string>{"voice:user-left", "voice:channel-users"}))
      << "the channel hears ben go before anything of the call";
  EXPECT_EQ(unit_.take(),
            (Calls{"leave 1", "admit group:" + std::to_string(group) + " " + std::to_string(ben_) + " -> 3"}));
  EXPECT_EQ(voice_->sessions().call_of(ben_)->kind, CallKind::group);

  ben_phone->drop();
  sockets_.scheduler.drain();
  EXPECT_EQ(unit_.take(), Calls{}) << "the laptop still carries the call";
  ben_laptop->receive("41");
  sockets_.scheduler.drain();
  EXPECT_EQ(unit_.take(), Calls{"leave 3"});
  EXPECT_FALSE(voice_->sessions().call_of(ben_));
  EXPECT_EQ(heard(cem).of("group:call:ended").size(), 1u) << "the last one out ends the group's call";
}

TEST_F(VoiceServiceTest, AGroupCallIsForItsMembersAndItsStarterMayLogIt) {
  const auto group = world_.group(ana_, {ben_, cem_});
  const auto ana = connect(ana_);
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  const auto eve = connect(eve_);
  EXPECT_TRUE(ask(eve, "group:call:join", {{"groupId", group}}).contains("error"));
  tell(eve, "sfu:offer", kOffer);
  EXPECT_EQ(unit_.take(), Calls{}) << "an outsider gets no session";

  const auto first = ask(ben, "group:call:join", {{"groupId", group}});
  EXPECT_EQ(first.at("created"), true);
  EXPECT_EQ(ids(first.at("participants")), std::vector<std::int64_t>{ben_});
  const auto second = ask(cem, "group:call:join", {{"groupId", group}});
  EXPECT_EQ(second.at("created"), false);
  EXPECT_EQ(ids(second.at("participants")), (std::vector<std::int64_t>{ben_, cem_}));
  EXPECT_FALSE(grants_.take_group_start(group, cem_));
  EXPECT_TRUE(grants_.take_group_start(group, ben_)) << "the member whose join started it";

  const auto joined = heard(ben).of("group:call:user-joined");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].at("user").at("id"), cem_);
  EXPECT_EQ(ana->take().size(), 0u) << "members outside the call hear nothing of it";

  tell(cem, "group:call:mute-state", {{"muted", true}, {"deafened", false}});
  for (const auto& ws : {ben, cem}) {
    const auto lists = heard(ws).of("group:call:participants");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].at("participants")[1].at("is_muted"), true);
  }
  tell(cem, "group:call:screen-share", {{"sharing", true}});
  EXPECT_EQ(heard(ben).of("group:call:screen-share"),
            (std::vector<json>{{{"groupId", group}, {"userId", cem_}, {"sharing", true}}}));
  EXPECT_EQ(cem->take().size(), 0u);

  tell(ben, "group:call:leave", json::object());
  EXPECT_EQ(heard(cem).of("group:call:user-left"), (std::vector<json>{{{"groupId", group}, {"userId", ben_}}}));
  tell(cem, "group:call:leave", json::object());
  for (const auto& ws : {ana, ben}) {
    EXPECT_EQ(heard(ws).of("group:call:ended"), (std::vector<json>{{{"groupId", group}}}));
  }
}

TEST_F(VoiceServiceTest, AServerMuteStopsTheAudioAtTheUnitAndHoldsUntilLifted) {
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  join(ben, lounge_, server_);
  join(cem, lounge_, server_);
  settle();
  EXPECT_FALSE(voice_->set_server_muted(server_, eve_, true)) << "not a member";

  chat::deliver(sockets_.nsp, voice_->set_server_muted(server_, ben_, true)->pushes);
  EXPECT_EQ(unit_.take(), Calls{"mute 1 on"});
  const auto told = heard(ben);
  EXPECT_EQ(told.of("voice:server-muted"), (std::vector<json>{{{"muted", true}, {"serverId", server_}}}));
  EXPECT_EQ(heard(cem).of("voice:channel-users")[0].at("users")[0].at("is_server_muted"), true);

  // The mute follows ben into another channel of the server, and back after a rejoin.
  join(ben, stage_, server_);
  EXPECT_EQ(unit_.take(),
            (Calls{"leave 1", "admit channel:" + std::to_string(stage_) + " " + std::to_string(ben_) + " -> 3",
                   "mute 3 on"}));
  settle();
  chat::deliver(sockets_.nsp, voice_->set_server_muted(server_, ben_, false)->pushes);
  EXPECT_EQ(unit_.take(), Calls{"mute 3 off"});
  EXPECT_EQ(heard(ben).of("voice:server-muted"), (std::vector<json>{{{"muted", false}, {"serverId", server_}}}));
  join(ben, lounge_, server_);
  EXPECT_EQ(unit_.take().size(), 2u) << "leave and admit, no mute";
}

TEST_F(VoiceServiceTest, ConnectingAndSpeakingTakeTheirRightsInTheChannel) {
  world_.override_for(stage_, "member", cem_, 0, chat::permission::connect);
  world_.override_for(lounge_, "member", cem_, 0, chat::permission::speak);
  const auto cem = connect(cem_);
  const auto ben = connect(ben_);
  EXPECT_EQ(join(cem, stage_, server_).at("error"), "You don't have permission to connect to this voice channel.");
  EXPECT_FALSE(voice_->sessions().call_of(cem_));
  EXPECT_TRUE(unit_.take().empty()) << "no session for a refused join";

  // Without the speak right cem is in, but the unit forwards none of cem's audio.
  join(ben, lounge_, server_);
  settle();
  join(cem, lounge_, server_);
  EXPECT_EQ(unit_.take(),
            (Calls{"admit channel:" + std::to_string(lounge_) + " " + std::to_string(cem_) + " -> 2", "mute 2 on"}));
  EXPECT_EQ(pending_.back().name, "voice:server-muted");
  const auto users = heard(ben).of("voice:channel-users");
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users.back().at("users")[1].at("is_server_muted"), true);

  // Given the right while in the channel, cem is heard from that change on.
  settle();
  const json cem_in_lounge = {
      {"serverId", server_}, {"channelId", lounge_}, {"targetType", "member"}, {"targetId", cem_}};
  EXPECT_EQ(ask_chat(ana_, "channel:permission:delete", cem_in_lounge), json::object());
  EXPECT_EQ(unit_.take(), Calls{"mute 2 off"});
  EXPECT_EQ(heard(cem).of("voice:server-muted"), (std::vector<json>{{{"muted", false}, {"serverId", server_}}}));
  // Taken away again, and the connect right with it: out in the same step.
  json deny = cem_in_lounge;
  deny["allow"] = "0";
  deny["deny"] = std::to_string(chat::permission::connect | chat::permission::speak);
  EXPECT_EQ(ask_chat(ana_, "channel:permission:set", deny), json::object());
  EXPECT_FALSE(voice_->sessions().call_of(cem_));
  EXPECT_EQ(unit_.take(), Calls{"leave 2"});
  EXPECT_EQ(heard(cem).of("voice:session-ended"),
            (std::vector<json>{
                {{"kind", "channel"}, {"channelId", lounge_}, {"serverId", server_}, {"reason", "no_permission"}}}));
  EXPECT_EQ(heard(ben).of("voice:user-left"), (std::vector<json>{{{"channelId", lounge_}, {"userId", cem_}}}));
}

TEST_F(VoiceServiceTest, AServerMuteIsAskedForWithTheMuteRightAndOnlyOfSomeoneRankedBelow) {
  world_.grant(server_, cem_, chat::permission::mute_members, 2);
  const auto ana = connect(ana_);
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  join(ben, lounge_, server_);
  settle();
  const auto mute = [&](const Client& ws, std::int64_t user, bool muted) {
    return ask(ws, "voice:server-mute", {{"serverId", server_}, {"userId", user}, {"muted", muted}});
  };
  EXPECT_EQ(mute(ben, cem_, true).at("error"), "You don't have permission to mute members.");
  EXPECT_EQ(mute(cem, ana_, true).at("error"), "You can only mute members ranked below you.");
  EXPECT_EQ(mute(cem, eve_, true).at("error"), "Member not found.");
  EXPECT_EQ(ask(cem, "voice:server-mute", {{"serverId", server_}, {"userId", ben_}}).at("error"), "Invalid request.");
  EXPECT_TRUE(unit_.take().empty());

  EXPECT_EQ(mute(cem, ben_, true), json::object());
  EXPECT_EQ(unit_.take(), Calls{"mute 1 on"});
  EXPECT_EQ(heard(ben).of("voice:server-muted"), (std::vector<json>{{{"muted", true}, {"serverId", server_}}}));
  EXPECT_EQ(mute(ana, ben_, false), json::object()) << "the owner lifts it";
  EXPECT_EQ(unit_.take(), Calls{"mute 1 off"});
  EXPECT_EQ(mute(ana, dan_, true), json::object()) << "held for a member who is in no call";
  const auto held = world_.db().read([&](store::Reader& r) {
    return r.query_one("SELECT 1 FROM voice_server_mutes WHERE server_id = ? AND user_id = ?", {server_, dan_})
        .has_value();
  });
  EXPECT_TRUE(held);
}

// The ids of one scene: ben and cem in the lounge, or ana (its creator), ben and cem in the
// group's call.
struct Scene {
  std::int64_t ana, ben, cem, server, lounge, group, ben_role;
};
using Change = std::tuple<std::int64_t, std::string, json>;  // who asks, what, with what

// A change in the chat service that takes someone's place in a call, made as its client makes it.
struct PlaceLost {
  const char* what;
  bool group_call;
  std::function<Change(const Scene&)> change;
  std::function<std::set<std::int64_t>(const Scene&)> out;
  const char* reason;
};

class PlaceLostTest : public VoiceServiceTest, public ::testing::WithParamInterface<PlaceLost> {
 protected:
  std::int64_t group_ = world_.group(ana_, {ben_, cem_});
  // ben's one role, which lets him see the channels.
  std::int64_t ben_role_ = world_.db().read([&](store::Reader& r) {
    return r.query_one("SELECT role_id FROM server_member_roles WHERE user_id = ?", {ben_})->int64(0);
  });
};

// Everyone out of the call hears why, at once; the unit ends each of their sessions; the others
// stay, hear them go, and are told nothing of the kind.
TEST_P(PlaceLostTest, EndsTheSessionInTheSameStepAndSaysWhy) {
  const PlaceLost& c = GetParam();
  const Scene scene{ana_, ben_, cem_, server_, lounge_, group_, ben_role_};
  std::map<std::int64_t, Client> in;
  for (const auto user : c.group_call ? std::vector{ana_, ben_, cem_} : std::vector{ben_, cem_}) {
    in[user] = connect(user);
    const auto joined =
        c.group_call ? ask(in[user], "group:call:join", {{"groupId", group_}}) : join(in[user], lounge_, server_);
    ASSERT_FALSE(joined.contains("error")) << joined.dump();
  }
  settle();

  const auto [asker, event, payload] = c.change(scene);
  const auto answer = ask_chat(asker, event, payload);
  ASSERT_FALSE(answer.contains("error")) << answer.dump();

  const auto out = c.out(scene);
  json ended = c.group_call ? json{{"kind", "group"}, {"groupId", group_}}
                            : json{{"kind", "channel"}, {"channelId", lounge_}, {"serverId", server_}};
  ended["reason"] = c.reason;
  std::size_t leaves = 0;
  for (const auto& call : unit_.take()) leaves += call.starts_with("leave ") ? 1 : 0;
  EXPECT_EQ(leaves, out.size());
  for (const auto& [user, ws] : in) {
    const auto got = heard(ws);
    if (out.contains(user)) {
      EXPECT_EQ(got.of("voice:session-ended"), std::vector<json>{ended}) << "user " << user;
      EXPECT_FALSE(voice_->sessions().call_of(user)) << "user " << user;
    } else {
      EXPECT_EQ(got.of("voice:session-ended"), std::vector<json>{}) << "user " << user;
      EXPECT_TRUE(voice_->sessions().call_of(user)) << "user " << user;
      EXPECT_EQ(got.of(c.group_call ? "group:call:user-left" : "voice:user-left").size(), out.size());
    }
  }
}

std::set<std::int64_t> ben_alone(const Scene& s) { return {s.ben}; }

INSTANTIATE_TEST_SUITE_P(
    EveryChange, PlaceLostTest,
    ::testing::Values(
        PlaceLost{"Kick", false,
                  [](const Scene& s) {
                    return Change{s.ana, "server:kick", {{"serverId", s.server}, {"targetUserId", s.ben}}};
                  },
                  ben_alone, "kicked"},
        PlaceLost{
            "Ban", false,
            [](const Scene& s) {
              return Change{s.ana, "server:ban", {{"serverId", s.server}, {"targetUserId", s.ben}, {"reason", "spam"}}};
            },
            ben_alone, "banned"},
        PlaceLost{"LeavingTheServer", false,
                  [](const Scene& s) {
                    return Change{s.ben, "server:leave", {{"serverId", s.server}}};
                  },
                  ben_alone, "left_server"},
        PlaceLost{"TheChannelDeleted", false,
                  [](const Scene& s) {
                    return Change{s.ana, "channel:delete", {{"serverId", s.server}, {"channelId", s.lounge}}};
                  },
                  [](const Scene& s) {
                    return std::set{s.ben, s.cem};
                  },
                  "channel_deleted"},
        PlaceLost{"TheServerDeleted", false,
                  [](const Scene& s) {
                    return Change{s.ana, "server:delete", {{"serverId", s.server}}};
                  },
                  [](const Scene& s) {
                    return std::set{s.ben, s.cem};
                  },
                  "server_deleted"},
        PlaceLost{"AnOverrideThatDeniesConnecting", false,
                  [](const Scene& s) {
                    // Named by its channel alone, as the client may.
                    return Change{s.ana,
                                  "channel:permission:set",
                                  {{"channelId", s.lounge},
                                   {"targetType", "member"},
                                   {"targetId", s.ben},
                                   {"allow", "0"},
                                   {"deny", std::to_string(chat::permission::connect)}}};
                  },
                  ben_alone, "no_permission"},
        PlaceLost{"TheRoleThatShowsTheChannelTaken", false,
                  [](const Scene& s) {
                    return Change{s.ana,
                                  "server:member:role:remove",
                                  {{"serverId", s.server}, {"targetUserId", s.ben}, {"roleId", s.ben_role}}};
                  },
                  ben_alone, "no_permission"},
        PlaceLost{"ThatRolesRightsCut", false,
                  [](const Scene& s) {
                    return Change{s.ana,
                                  "server:role:update",
                                  {{"serverId", s.server}, {"roleId", s.ben_role}, {"permissions", "0"}}};
                  },
                  ben_alone, "no_permission"},
        PlaceLost{"LeavingTheGroup", true,
                  [](const Scene& s) {
                    return Change{s.ben, "group:leave", s.group};
                  },
                  ben_alone, "left_group"},
        PlaceLost{"ARemovalFromTheGroup", true,
                  [](const Scene& s) {
                    return Change{s.ana, "group:kick", {{"groupId", s.group}, {"userId", s.ben}}};
                  },
                  ben_alone, "removed_from_group"},
        PlaceLost{"TheGroupDeleted", true,
                  [](const Scene& s) {
                    return Change{s.ana, "group:delete", s.group};
                  },
                  [](const Scene& s) {
                    return std::set{s.ana, s.ben, s.cem};
                  },
                  "group_deleted"}),
    [](const ::testing::TestParamInfo<PlaceLost>& info) { return std::string(info.param.what); });

TEST_F(VoiceServiceTest, OccupantListsAreOnlyOfChannelsTheAskerSees) {
  const auto ben = connect(ben_);
  const auto dan = connect(dan_);
  const auto eve = connect(eve_);
  join(ben, lounge_, server_);
  const json asked = {{"serverId", server_}, {"channelIds", {lounge_, stage_, text_, foreign_, 9999}}};
  const auto answer = ask(ben, "voice:server-channel-users", asked);
  ASSERT_TRUE(answer.contains("channels")) << answer.dump();
  EXPECT_EQ(answer.at("channels").size(), 2u) << answer.dump();
  EXPECT_EQ(ids(answer.at("channels").at(std::to_string(lounge_))), std::vector<std::int64_t>{ben_});
  EXPECT_EQ(answer.at("channels").at(std::to_string(stage_)), json::array());
  EXPECT_EQ(ask(dan, "voice:server-channel-users", asked).at("channels"), json::object());
  EXPECT_TRUE(ask(eve, "voice:server-channel-users", asked).contains("error"));
}

TEST_F(VoiceServiceTest, AFullChannelTakesNobodyMore) {
  world_.exec("UPDATE channels SET user_limit = 1 WHERE id = ?", {lounge_});
  const auto ben = connect(ben_);
  const auto cem = connect(cem_);
  EXPECT_FALSE(join(ben, lounge_, server_).contains("error"));
  EXPECT_EQ(join(cem, lounge_, server_).at("error"), "This voice channel is full.");
  EXPECT_FALSE(join(ben, lounge_, server_).contains("error")) << "the one inside may come back";
}

TEST(MediaForwarding, BindsAFreePortOnTheVoiceHost) {
  VoiceSockets sockets;
  // The unit runs on a loop of its own; the rest on the sockets' scheduler.
  MediaForwarding media(sockets.scheduler, sockets.nsp, MediaOptions{});
  const std::string prefix = "udp://127.0.0.1:";
  ASSERT_TRUE(media.url().starts_with(prefix)) << media.url();
  EXPECT_GT(std::stoi(media.url().substr(prefix.size())), 0) << "the free port it got";
  media.stop();
}

}  // namespace
}  // namespace kavro::voice
