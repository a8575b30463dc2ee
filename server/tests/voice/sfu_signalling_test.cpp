#include <gtest/gtest.h>

#include "fake_unit.h"
#include "voice/sfu_signalling.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::FakeUnit;
using testing::VoiceSockets;
using Frames = std::vector<std::string>;

const json kOffer = {{"type", "offer"}, {"sdp", "v=0 offer"}};

class SfuSignallingTest : public ::testing::Test {
 protected:
  // Small description limit, so that the size checks need no large payloads.
  static SignallingLimits limits() {
    SignallingLimits l;
    l.max_description_bytes = 32;
    return l;
  }

  VoiceSockets sockets_;
  FakeUnit unit_;
  SfuSignalling signalling_{sockets_.nsp, unit_, limits()};
};

TEST_F(SfuSignallingTest, ASessionThatWasNeverAdmittedGetsNoAnswerAndReachesNoSession) {
  const auto stranger = sockets_.connect(7);
  const auto member = sockets_.connect(8);
  signalling_.admit(8, "voice:1");
  unit_.take();

  for (int ack = 0; ack < 2; ++ack) {  // with and without a requested acknowledgement
    const int id = ack ? 5 : -1;
    stranger->receive(VoiceSockets::event("sfu:offer", kOffer, id));
    stranger->receive(VoiceSockets::event("sfu:answer", {{"type", "answer"}, {"sdp", "v=0"}}, id));
    stranger->receive(
        VoiceSockets::event("sfu:ice", {{"candidate", {{"candidate", "candidate:1 1 udp 1 1.2.3.4 9 typ host"}}}}, id));
    stranger->receive(VoiceSockets::event("sfu:leave", json::object(), id));
  }
  sockets_.scheduler.drain();
  EXPECT_EQ(stranger->take(), Frames{});
  EXPECT_EQ(unit_.take(), std::vector<std::string>{}) << "the member's session is not touched either";

  // A payload naming the member changes nothing: the sender is the socket's user.
  stranger->receive(VoiceSockets::event("sfu:offer", {{"type", "offer"}, {"sdp", "v=0"}, {"userId", 8}}));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{});
  EXPECT_EQ(member->take(), Frames{});
}

TEST_F(SfuSignallingTest, DescriptionsGoBetweenTheUnitAndTheSessionsUser) {
  const auto phone = sockets_.connect(1);
  const auto laptop = sockets_.connect(1);
  const auto other = sockets_.connect(2);
  signalling_.admit(1, "voice:1");
  signalling_.admit(2, "voice:1");
  EXPECT_EQ(unit_.take(), (std::vector<std::string>{"admit voice:1 1 -> 1", "admit voice:1 2 -> 2"}));

  laptop->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"offer 1 v=0 offer"});
  const Frames answer{R"(42["sfu:answer",{"sdp":"v=0 answer","type":"answer"}])"};
  EXPECT_EQ(laptop->take(), answer);
  EXPECT_EQ(phone->take(), answer) << "every voice socket of the user hears it";
  EXPECT_EQ(other->take(), Frames{});

  signalling_.send_offer(2, 2, "v=0 unit offer");
  EXPECT_EQ(other->take(), Frames{R"(42["sfu:offer",{"sdp":"v=0 unit offer","type":"offer"}])"});
  EXPECT_EQ(laptop->take(), Frames{});
  other->receive(VoiceSockets::event("sfu:answer", {{"type", "answer"}, {"sdp", "v=0 reply"}}));
  other->receive(VoiceSockets::event("sfu:ice", {{"candidate",
                                                  {{"candidate", "candidate:1 1 udp 1 1.2.3.4 9 typ host"},
                                                   {"sdpMid", "0"},
                                                   {"sdpMLineIndex", 0},
                                                   {"usernameFragment", "abcd"}}}}));
  EXPECT_EQ(unit_.take(),
            (std::vector<std::string>{"answer 2 v=0 reply", "ice 2 candidate:1 1 udp 1 1.2.3.4 9 typ host|0|0|abcd"}));

  // An offer that crossed the unit's own is ignored by the unit and gets no answer.
  unit_.offer_result = {sfu::SfuError::offer_ignored, {}};
  phone->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"offer 1 v=0 offer"});
  EXPECT_EQ(phone->take(), Frames{});
  EXPECT_EQ(laptop->take(), Frames{});
}

TEST_F(SfuSignallingTest, MalformedPayloadsAreDropped) {
  const auto ws = sockets_.connect(3);
  signalling_.admit(3, "voice:1");
  unit_.take();
  const json candidate = {{"candidate", "candidate:1 1 udp 1 1.2.3.4 9 typ host"}};
  const auto ice = [&](json changes) {
    json init = candidate;
    if (!changes.is_null()) init.update(changes);
    return json{{"candidate", init}};
  };
  const std::string long_text(33, 'x');
  struct Case {
    std::string event;
    json payload;
    std::string reaches;  // the unit's call, or "" for none
  };
  const std::vector<Case> cases = {
      {"sfu:offer", kOffer, "offer 1 v=0 offer"},
      {"sfu:offer", {{"type", "answer"}, {"sdp", "v=0"}}, ""},
      {"sfu:offer", {{"sdp", "v=0"}}, ""},
      {"sfu:offer", {{"type", "offer"}}, ""},
      {"sfu:offer", {{"type", "offer"}, {"sdp", 12}}, ""},
      {"sfu:offer", {{"type", "offer"}, {"sdp", ""}}, ""},
      {"sfu:offer", {{"type", "offer"}, {"sdp", std::string(32, 'x')}}, "offer 1 " + std::string(32, 'x')},
      {"sfu:offer", {{"type", "offer"}, {"sdp", long_text}}, ""},
      {"sfu:offer", "v=0", ""},
      {"sfu:offer", json::array({kOffer}), ""},
      {"sfu:answer", {{"type", "answer"}, {"sdp", "v=0"}}, "answer 1 v=0"},
      {"sfu:answer", kOffer, ""},
      {"sfu:answer", {{"type", "answer"}, {"sdp", json::array()}}, ""},
      {"sfu:ice", ice({}), "ice 1 candidate:1 1 udp 1 1.2.3.4 9 typ host||-|"},
      {"sfu:ice", ice({{"sdpMid", nullptr}, {"sdpMLineIndex", nullptr}, {"usernameFragment", nullptr}}),
       "ice 1 candidate:1 1 udp 1 1.2.3.4 9 typ host||-|"},
      {"sfu:ice", ice({{"sdpMLineIndex", 1023}}), "ice 1 candidate:1 1 udp 1 1.2.3.4 9 typ host||1023|"},
      {"sfu:ice", candidate, ""},  // the init itself, not wrapped
      {"sfu:ice", {{"candidate", "candidate:1 1 udp 1 1.2.3.4 9 typ host"}}, ""},
      {"sfu:ice", ice({{"candidate", 5}}), ""},
      {"sfu:ice", ice({{"candidate", std::string(1025, 'c')}}), ""},
      {"sfu:ice", ice({{"sdpMid", 0}}), ""},
      {"sfu:ice", ice({{"sdpMid", std::string(65, 'm')}}), ""},
      {"sfu:ice", ice({{"sdpMLineIndex", -1}}), ""},
      {"sfu:ice", ice({{"sdpMLineIndex", 1024}}), ""},
      {"sfu:ice", ice({{"sdpMLineIndex", 0.5}}), ""},
      {"sfu:ice", ice({{"sdpMLineIndex", "0"}}), ""},
      {"sfu:ice", ice({{"usernameFragment", true}}), ""},
      {"sfu:ice", ice({{"usernameFragment", std::string(257, 'u')}}), ""},
      {"sfu:ice", json::object(), ""},
  };
  for (const auto& c : cases) {
    ws->receive(VoiceSockets::event(c.event, c.payload));
    EXPECT_EQ(unit_.take(), c.reaches.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reaches})
        << c.event << " " << c.payload.dump();
  }
  ws->receive(R"(42["sfu:offer"])");
  EXPECT_EQ(unit_.take(), std::vector<std::string>{}) << "no payload at all";
}

TEST_F(SfuSignallingTest, SessionsEndOnLeaveAndWhenTheUnitClosesThem) {
  const auto a = sockets_.connect(1);
  const auto c = sockets_.connect(3);
  std::vector<sfu::UserId> closed;
  signalling_.on_session_closed([&](sfu::UserId user) { closed.push_back(user); });
  for (const sfu::UserId user : {1, 3}) signalling_.admit(user, "voice:1");
  unit_.take();

  // Another device of the user that took no part in the session (it only rang) cannot end it.
  const auto a_elsewhere = sockets_.connect(1);
  a->receive(VoiceSockets::event("sfu:offer", kOffer));
  a_elsewhere->receive(VoiceSockets::event("sfu:leave", json::object()));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"offer 1 v=0 offer"});
  a->receive(VoiceSockets::event("sfu:leave", json::object()));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"leave 1"});
  a_elsewhere->take();
  a->take();
  a->receive(VoiceSockets::event("sfu:offer", kOffer));
  a->receive(VoiceSockets::event("sfu:leave", json::object()));
  signalling_.send_offer(1, 1, "v=0 late");
  EXPECT_EQ(unit_.take(), std::vector<std::string>{}) << "a left session takes nothing more";
  EXPECT_EQ(a->take(), Frames{}) << "and is sent nothing more";
  EXPECT_EQ(closed, std::vector<sfu::UserId>{}) << "a leave is no close by the unit";

  signalling_.session_closed(1, 3, sfu::CloseReason::consent_expired);
  EXPECT_EQ(closed, std::vector<sfu::UserId>{}) << "not the user's session";
  c->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"offer 2 v=0 offer"});
  signalling_.session_closed(2, 3, sfu::CloseReason::transport_failed);
  EXPECT_EQ(closed, std::vector<sfu::UserId>{3}) << "the voice service hears of it";
  c->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{}) << "the unit already ended it";
}

TEST_F(SfuSignallingTest, AUserHasOneSessionAtATime) {
  const auto ws = sockets_.connect(1);
  signalling_.admit(1, "voice:1");
  signalling_.admit(1, "voice:1");
  signalling_.admit(1, "group:4");
  EXPECT_EQ(unit_.take(), (std::vector<std::string>{"admit voice:1 1 -> 1", "leave 1", "admit group:4 1 -> 2"}));
  signalling_.send_offer(1, 1, "v=0 old call");
  EXPECT_EQ(ws->take(), Frames{}) << "nothing of the left call reaches the new one";
  ws->receive(VoiceSockets::event("sfu:offer", kOffer));
  EXPECT_EQ(unit_.take(), std::vector<std::string>{"offer 2 v=0 offer"});

  EXPECT_TRUE(signalling_.set_server_muted(1, true));
  EXPECT_FALSE(signalling_.set_server_muted(9, true));
  signalling_.release(1);
  signalling_.release(1);
  EXPECT_FALSE(signalling_.set_server_muted(1, false));
  EXPECT_EQ(unit_.take(), (std::vector<std::string>{"mute 2 on", "leave 2"}));
}

}  // namespace
}  // namespace kavro::voice
