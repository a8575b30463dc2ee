#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sfu/router.h"
#include "support/fake_browser.h"
#include "voice_fixture.h"

namespace kavro::voice {
namespace {

using nlohmann::json;
using testing::Client;
using testing::heard;
using testing::Heard;
using testing::VoiceSockets;

// Holds the unit's thread inside one task until the test lets it go; bounded, so that a service
// that waits for the unit ends the test instead of hanging it.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; })) waited_out_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool waited_out() {
    std::lock_guard lock(mutex_);
    return waited_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool waited_out_ = false;
};

// The unit's pushes cross to the service's loop, as the media service sends them.
class ServiceRelay final : public sfu::Router::Listener {
 public:
  explicit ServiceRelay(boost::asio::io_context& service) : service_(service) {}
  void send_offer(sfu::SessionId session, sfu::UserId user, const std::string& sdp) override {
    boost::asio::post(service_, [this, session, user, sdp] { to->send_offer(session, user, sdp); });
  }
  void session_closed(sfu::SessionId session, sfu::UserId user, sfu::CloseReason reason) override {
    boost::asio::post(service_, [this, session, user, reason] { to->session_closed(session, user, reason); });
  }
  void session_connected(sfu::SessionId session, sfu::UserId user) override {
    boost::asio::post(service_, [this, session, user] { to->session_connected(session, user); });
  }
  sfu::Router::Listener* to = nullptr;

 private:
  boost::asio::io_context& service_;
};

// The voice service and the chat service's server requests on the test's thread (the service's
// loop), the forwarding unit's router on a thread of its own, as in the server.
class UnitControlTest : public ::testing::Test {
 protected:
  ~UnitControlTest() override {
    gate_.open();
    unit_work_.reset();
    unit_thread_.join();
  }

  // Ben joins the lounge and sends his first offer right behind the join, as the client does.
  void join_and_offer(const Client& ben) {
    const json joined = scene_.ask(ben, "voice:join", {{"channelId", scene_.lounge}, {"serverId", scene_.server}});
    EXPECT_EQ(joined.value("channelId", json()), scene_.lounge) << joined.dump();
    ben->receive(
        VoiceSockets::event("sfu:offer", {{"type", "offer"}, {"sdp", browser_.offer({{"audio", "0", 0xB1, 0}})}}));
  }

  // The unit's thread is busy until the gate opens; what the service asks of it queues behind.
  void hold_unit() {
    boost::asio::post(unit_io_, [this] { gate_.hold(); });
  }

  // Runs the service's loop until everything the unit was asked before now has come back.
  void round_trip() {
    bool back = false;
    boost::asio::post(unit_io_, [this, &back] { boost::asio::post(service_io_, [&back] { back = true; }); });
    for (int turn = 0; turn < 1000 && !back; ++turn) service_io_.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(back) << "the unit never came back";
  }

  VoiceSockets voice_;
  boost::asio::io_context service_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> service_work_ =
      boost::asio::make_work_guard(service_io_);
  boost::asio::io_context unit_io_;
  sfu::testing::Network network_;
  ServiceRelay relay_{service_io_};
  sfu::Router router_{unit_io_.get_executor(), network_, relay_, 50000};
  RouterControl control_{router_, [this](std::function<void()> task) { boost::asio::post(unit_io_, std::move(task)); },
                         [this](std::function<void()> task) { boost::asio::post(service_io_, std::move(task)); }};
  SfuSignalling signalling_{voice_.nsp, control_};
  bool relayed_ = [this] {
    relay_.to = &signalling_;
    return true;
  }();
  testing::ServerScene scene_{voice_.nsp, signalling_};
  // A browser whose media never leaves it: only its descriptions are used here.
  sfu::testing::FakeBrowser browser_{[](sfu::ByteView) {},
                                     sfu::testing::Endpoint(boost::asio::ip::make_address("127.0.0.1"), 40002)};
  Gate gate_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> unit_work_ =
      boost::asio::make_work_guard(unit_io_);
  std::thread unit_thread_{[this] { unit_io_.run(); }};
};

TEST_F(UnitControlTest, TheServiceAnswersOthersWhileTheUnitIsBusyWithAJoin) {
  const Client ben = voice_.connect(scene_.ben);
  const Client ana_chat = scene_.chat.connect(scene_.ana);
  const Client ana_voice = voice_.connect(scene_.ana);
  hold_unit();
  join_and_offer(ben);
  // Ana's requests, on the chat socket and on the voice socket, are answered while the unit is held.
  const json channels = scene_.ask(ana_chat, "channels:list", {{"serverId", scene_.server}});
  EXPECT_TRUE(channels.contains("channels")) << channels.dump();
  const json occupants = scene_.ask(ana_voice, "voice:server-channel-users",
                                    {{"serverId", scene_.server}, {"channelIds", {scene_.lounge}}});
  EXPECT_EQ(occupants.value("channels", json::object()).value(std::to_string(scene_.lounge), json::array()).size(), 1u)
      << occupants.dump();
  EXPECT_EQ(heard(ben).of("sfu:answer"), std::vector<json>{}) << "the unit has not got to the offer yet";

  gate_.open();
  round_trip();
  EXPECT_FALSE(gate_.waited_out()) << "the service waited for the unit";
  const auto answers = heard(ben).of("sfu:answer");
  ASSERT_EQ(answers.size(), 1u) << "the offer reached the session the join opened";
  EXPECT_EQ(answers[0].at("type"), "answer");
  browser_.take_answer(answers[0].at("sdp"));
}

TEST_F(UnitControlTest, AnAnswerForASessionLeftMeanwhileIsDropped) {
  const Client ben = voice_.connect(scene_.ben);
  hold_unit();
  join_and_offer(ben);
  EXPECT_EQ(scene_.ask(ben, "voice:leave", json::object()), json::object());

  gate_.open();
  round_trip();
  EXPECT_EQ(heard(ben).of("sfu:answer"), std::vector<json>{}) << "nothing reaches a session that was left";
  std::optional<sfu::SessionId> kept = 0;
  boost::asio::post(unit_io_,
                    [&] { kept = router_.session_of("channel:" + std::to_string(scene_.lounge), scene_.ben); });
  round_trip();
  EXPECT_EQ(kept, std::nullopt) << "the unit let the session go";
}

}  // namespace
}  // namespace kavro::voice
