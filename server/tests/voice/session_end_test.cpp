#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/permissions/permission_bits.h"
#include "chat/servers/servers.h"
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
  sfu::Router::Listener* to = nullptr;
};

// The chat service's member requests and the voice service side by side, over a real forwarding
// unit that fake browsers reach through the voice sockets' signalling. Everything runs on the
// test's thread, and no clock moves: what is heard, is heard at once.
class SessionEndTest : public ::testing::Test {
 protected:
  json ask(const Client& ws, const std::string& event, const json& payload) {
    ws->receive(VoiceSockets::event(event, payload, ++ack_id_));
    for (const auto& [id, ack] : heard(ws).acks) {
      if (id == ack_id_) return ack;
    }
    ADD_FAILURE() << event << " was not acknowledged";
    return json();
  }

  // In the voice channel with a microphone, its media connected through the unit.
  FakeBrowser& enter(std::int64_t user, std::uint32_t ssrc) {
    const Client ws = voice_.connect(user);
    EXPECT_FALSE(ask(ws, "voice:join", {{"channelId", lounge_}, {"serverId", server_}}).contains("error"));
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

  kavro::testing::ChatWorld world_;
  VoiceSockets chat_;
  VoiceSockets voice_;
  boost::asio::io_context io_;
  sfu::testing::Network network_;
  ListenerRelay relay_;
  sfu::Router router_{io_.get_executor(), network_, relay_, kUnitPort};
  RouterControl control_{router_, [](const std::function<void()>& work) { work(); }};
  SfuSignalling signalling_{voice_.nsp, control_};
  bool relayed_ = [this] {
    relay_.to = &signalling_;
    return true;
  }();
  chat::CallRights rights_;
  chat::CallLogGrants grants_;
  testing::FakeJournal journal_;
  std::shared_ptr<VoiceService> service_ =
      bind_voice(world_.db(), voice_.nsp, signalling_, rights_, grants_, journal_, [](std::int64_t) { return true; });
  bool chat_bound_ = [this] {
    chat::bind_servers(
        world_.db(), chat_.nsp, [](std::int64_t) { return json::array(); }, rights_);
    return true;
  }();

  std::int64_t ana_ = world_.user("ana");
  std::int64_t ben_ = world_.user("ben");
  std::int64_t cem_ = world_.user("cem");
  std::int64_t server_ = world_.server(ana_);
  bool members_ = [this] {
    world_.join(server_, ben_);
    world_.join(server_, cem_);
    return true;
  }();
  std::int64_t lounge_ = world_.channel(server_, "voice");
  std::map<std::int64_t, std::unique_ptr<FakeBrowser>> browsers_;
  std::map<std::int64_t, Client> sockets_;
  int ack_id_ = 0;
  std::uint16_t sequence_ = 0;
};

TEST_F(SessionEndTest, AKickedMemberHearsTheEndAtOnceAndTheUnitForwardsNothingMoreOfTheirs) {
  FakeBrowser& ben = enter(ben_, 0xB1);
  FakeBrowser& cem = enter(cem_, 0xC1);
  ASSERT_EQ(forwarded(ben, cem, 0xB1), 1u) << "ben is heard before the kick";
  const Client ben_voice = sockets_.at(ben_);
  const Client cem_voice = sockets_.at(cem_);
  heard(ben_voice);
  heard(cem_voice);

  const Client ana = chat_.connect(ana_);
  EXPECT_EQ(ask(ana, "server:kick", {{"serverId", server_}, {"targetUserId", ben_}}), json::object());

  const auto told = heard(ben_voice);
  EXPECT_EQ(
      told.of("voice:session-ended"),
      (std::vector<json>{{{"kind", "channel"}, {"channelId", lounge_}, {"serverId", server_}, {"reason", "kicked"}}}));
  EXPECT_EQ(heard(cem_voice).of("voice:user-left"), (std::vector<json>{{{"channelId", lounge_}, {"userId", ben_}}}));
  EXPECT_FALSE(service_->sessions().call_of(ben_));
  EXPECT_EQ(forwarded(ben, cem, 0xB1), 0u) << "nothing more of ben's reaches cem";
  EXPECT_EQ(forwarded(cem, ben, 0xC1), 0u) << "nor of cem's reaches ben";
}

}  // namespace
}  // namespace kavro::voice
