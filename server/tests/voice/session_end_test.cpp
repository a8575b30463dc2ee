#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sfu/router.h"
#include "support/fake_browser.h"
#include "voice_fixture.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using sfu::testing::FakeBrowser;
using sfu::testing::make_rtp;
using testing::Client;
using testing::heard;
using testing::VoiceSockets;

constexpr std::uint16_t kUnitPort = 50000;

// The unit tells the signalling, which is made after it.
class ListenerRelay final : public sfu::Router::Listener {
 public:
  void send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) override {
    to->send_offer(session, user, sdp);
  }
  void session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) override {
    to->session_closed(session, user, reason);
  }
  void session_connected(sfu::SessionId session, sfu::UserId user) override { to->session_connected(session, user); }
  sfu::Router::Listener* to = nullptr;
};

// The chat service's member requests and the voice service side by side, over a real forwarding
// unit that fake browsers reach through the voice sockets' signalling. Everything runs on the
// test's thread, and no clock moves: what is heard, is heard at once.
class SessionEndTest : public ::testing::Test {
 protected:
  // In the voice channel with a microphone, its media connected through the unit.
  FakeBrowser& enter(std::int64_t user, std::uint32_t ssrc) {
    const Client ws = voice_.connect(user);
    EXPECT_FALSE(
        scene_.ask(ws, "voice:join", {{"channelId", scene_.lounge}, {"serverId", scene_.server}}).contains("error"));
    auto& browser = *browsers_
                         .emplace(user, std::make_unique<FakeBrowser>(
                                            router_, sfu::testing::Endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                                            static_cast<std::uint16_t>(40000 + user))))
                         .first->second;
    sockets_[user] = ws;
    ws->receive(
        VoiceSockets::event("sfu:offer", {{"type", "offer"}, {"sdp", browser.offer({{"audio", "0", ssrc, 0}})}}));
    settle();
    EXPECT_TRUE(browser.connected());
    return browser;
  }

  // Delivers datagrams, runs the unit's posted work and answers what each side says, until quiet.
  void settle() {
    for (int round = 0; round < 20; ++round) {
      bool busy = false;
      while (!network_.queue.empty()) {
        auto [to, bytes] = std::move(network_.queue.front());
        network_.queue.pop_front();
        for (auto& [user, b] : browsers_) {
          if (b->address() == to) b->receive(bytes);
        }
        busy = true;
      }
      io_.restart();
      busy = io_.poll() > 0 || busy;
      for (auto& [user, ws] : sockets_) {
        FakeBrowser& b = *browsers_.at(user);
        for (const auto& e : heard(ws).events) {
          if (e.name == "sfu:answer") {
            b.take_answer(e.payload.at("sdp"));
            if (!b.connected()) b.connect();
          } else if (e.name == "sfu:offer") {
            ws->receive(
                VoiceSockets::event("sfu:answer", {{"type", "answer"}, {"sdp", b.answer(e.payload.at("sdp"))}}));
          } else {
            continue;
          }
          busy = true;
        }
      }
      if (!busy) return;
    }
    ADD_FAILURE() << "negotiation did not settle";
  }

  // How many packets of ben's microphone cem's browser gets.
  std::size_t forwarded(FakeBrowser& from, FakeBrowser& to, std::uint32_t ssrc) {
    to.rtp.clear();
    from.send_rtp(make_rtp(111, ++sequence_, ssrc, {1, 2, 3}, "0"));
    settle();
    return to.rtp.size();
  }

  VoiceSockets voice_;
  boost::asio::io_context io_;
  sfu::testing::Network network_;
  ListenerRelay relay_;
  sfu::Router router_{io_.get_executor(), network_, relay_, kUnitPort};
  // Both loops are the test's own: the unit's work and its answers run as settle() polls.
  RouterControl control_{router_, [this](std::function<void()> task) { boost::asio::post(io_, std::move(task)); },
                         [this](std::function<void()> task) { boost::asio::post(io_, std::move(task)); }};
  SfuSignalling signalling_{voice_.nsp, control_};
  bool relayed_ = [this] {
    relay_.to = &signalling_;
    return true;
  }();
  testing::ServerScene scene_{voice_.nsp, signalling_};
  std::map<std::int64_t, std::unique_ptr<FakeBrowser>> browsers_;
  std::map<std::int64_t, Client> sockets_;
  std::uint16_t sequence_ = 0;
};

TEST_F(SessionEndTest, AKickedMemberHearsTheEndAtOnceAndTheUnitForwardsNothingMoreOfTheirs) {
  FakeBrowser& ben = enter(scene_.ben, 0xB1);
  FakeBrowser& cem = enter(scene_.cem, 0xC1);
  ASSERT_EQ(forwarded(ben, cem, 0xB1), 1u) << "ben is heard before the kick";
  const Client ben_voice = sockets_.at(scene_.ben);
  const Client cem_voice = sockets_.at(scene_.cem);
  heard(ben_voice);
  heard(cem_voice);

  const Client ana = scene_.chat.connect(scene_.ana);
  EXPECT_EQ(scene_.ask(ana, "server:kick", {{"serverId", scene_.server}, {"targetUserId", scene_.ben}}),
            json::object());

  const auto told = heard(ben_voice);
  EXPECT_EQ(
      told.of("voice:session-ended"),
      (std::vector<json>{
          {{"kind", "channel"}, {"channelId", scene_.lounge}, {"serverId", scene_.server}, {"reason", "kicked"}}}));
  EXPECT_EQ(heard(cem_voice).of("voice:user-left"),
            (std::vector<json>{{{"channelId", scene_.lounge}, {"userId", scene_.ben}}}));
  EXPECT_FALSE(scene_.service->sessions().call_of(scene_.ben));
  settle();  // the unit's next turn, where the leave of ben's session waits
  EXPECT_EQ(forwarded(ben, cem, 0xB1), 0u) << "nothing more of ben's reaches cem";
  EXPECT_EQ(forwarded(cem, ben, 0xC1), 0u) << "nor of cem's reaches ben";
}

}  // namespace
}  // namespace kavro::voice
