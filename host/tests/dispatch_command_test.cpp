#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "bridge/dispatch.h"
#include "fake_platform.h"

namespace kavro {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  bool handled = false;
  std::optional<CommandReply> reply;  // none: no answer within the time-out
  std::thread::id answered_on;
};

class DispatchCommandTest : public ::testing::Test {
 protected:
  // Waits up to `wait` for the answer of a handled call (an unhandled one gets 100 ms).
  Outcome call(const std::string& command, Json args = Json::object(), std::chrono::milliseconds wait = 5s) {
    auto answered = std::make_shared<std::promise<std::pair<CommandReply, std::thread::id>>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    BridgeCall bridge_call{command, std::move(args), [answered, once](const CommandReply& reply) {
                             if (!once->exchange(true)) answered->set_value({reply, std::this_thread::get_id()});
                           }};
    Outcome outcome;
    outcome.handled = dispatch_command(bridge_call, env_);
    auto future = answered->get_future();
    if (future.wait_for(outcome.handled ? wait : 100ms) == std::future_status::ready) {
      auto [reply, thread] = future.get();
      outcome.reply = reply;
      outcome.answered_on = thread;
    }
    return outcome;
  }
  std::optional<RegistryValue> run_value() const {
    return platform_.registry.get(std::string(RegistryAutostart::kRunKey), "Kavro");
  }

  testing::FakePlatform platform_;
  QThreadPool workers_;
  std::vector<int> exits_;
  // The update ends in a rejection text, or goes through (and then never answers).
  std::vector<std::pair<std::string, std::optional<std::string>>> updates_;
  std::string update_refusal_ = "Invalid update URL (origin not allowed)";
  CommandEnv env_{platform_, workers_, [this](int code) { exits_.push_back(code); },
                  [this](const std::string& url, const std::optional<std::string>& expected) {
                    updates_.emplace_back(url, expected);
                    if (!update_refusal_.empty()) throw std::runtime_error(update_refusal_);
                  }};
};

TEST_F(DispatchCommandTest, EachCommandWithItsArgumentChecks) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Json answer;  // the result, or the rejection's text
  };
  const std::string update_text = update_refusal_;
  const Case cases[] = {
      {"get_os", Json::object(), true, "linux"},
      {"get_os", {{"unused", 1}}, true, "linux"},
      {"get_os", Json::array(), false, "invalid args for command `get_os`: the arguments must be an object"},
      {"get_running_activity", Json::object(), true, nullptr},
      {"get_autostart_enabled", Json::object(), true, false},
      {"set_autostart_enabled", Json::object(), false,
       "invalid args `enabled` for command `set_autostart_enabled`: missing required key"},
      {"set_autostart_enabled",
       {{"enabled", nullptr}},
       false,
       "invalid args `enabled` for command `set_autostart_enabled`: missing required key"},
      {"set_autostart_enabled",
       {{"enabled", "true"}},
       false,
       "invalid args `enabled` for command `set_autostart_enabled`: expected a boolean"},
      {"set_autostart_enabled",
       {{"enabled", 1}},
       false,
       "invalid args `enabled` for command `set_autostart_enabled`: expected a boolean"},
      {"download_and_run_update", Json::object(), false,
       "invalid args `url` for command `download_and_run_update`: missing required key"},
      {"download_and_run_update",
       {{"url", 5}},
       false,
       "invalid args `url` for command `download_and_run_update`: expected a string"},
      {"download_and_run_update",
       {{"url", "https://kavro.example/KavroSetup.exe"}, {"expectedVersion", 2}},
       false,
       "invalid args `expectedVersion` for command `download_and_run_update`: expected a string or null"},
      {"download_and_run_update", {{"url", "https://kavro.example/KavroSetup.exe"}}, false, update_text},
      {"download_and_run_update",
       {{"url", "https://kavro.example/KavroSetup.exe"}, {"expectedVersion", nullptr}},
       false,
       update_text},
      {"download_and_run_update",
       {{"url", "https://kavro.example/KavroSetup.exe"}, {"expectedVersion", "1.54.0"}},
       false,
       update_text},
  };
  for (const auto& c : cases) {
    const Outcome outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome.handled) << c.command;
    ASSERT_TRUE(outcome.reply) << c.command << " " << c.args.dump();
    EXPECT_EQ(outcome.reply->ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(Json::parse(outcome.reply->json), c.answer) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(run_value()) << "a rejected call must not touch launch at login";
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(updates_, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                          {"https://kavro.example/KavroSetup.exe", std::nullopt},
                          {"https://kavro.example/KavroSetup.exe", std::nullopt},
                          {"https://kavro.example/KavroSetup.exe", "1.54.0"},
                      }))
      << "only calls with good arguments reach the updater";
}

TEST_F(DispatchCommandTest, ASuccessfulUpdateNeverAnswers) {
  update_refusal_.clear();
  const Outcome outcome = call("download_and_run_update", {{"url", "https://kavro.example/KavroSetup.exe"}}, 300ms);
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.reply);
  EXPECT_EQ(updates_.size(), 1u);
}

TEST_F(DispatchCommandTest, LaunchAtLoginRoundTripsOnTheWorkers) {
  const Outcome enable = call("set_autostart_enabled", {{"enabled", true}});
  ASSERT_TRUE(enable.reply && enable.reply->ok);
  EXPECT_EQ(enable.reply->json, "null");
  EXPECT_NE(enable.answered_on, std::this_thread::get_id()) << "task commands answer from a worker";
  EXPECT_EQ(run_value(), RegistryValue::text("\"/opt/kavro/kavro\" "));
  EXPECT_EQ(call("get_autostart_enabled").reply->json, "true");

  EXPECT_TRUE(call("set_autostart_enabled", {{"enabled", false}}).reply->ok);
  EXPECT_EQ(call("get_autostart_enabled").reply->json, "false");
  const Outcome again = call("set_autostart_enabled", {{"enabled", false}});
  ASSERT_TRUE(again.reply);
  EXPECT_FALSE(again.reply->ok);
  EXPECT_EQ(Json::parse(again.reply->json), "The system cannot find the file specified. (os error 2)");
}

TEST_F(DispatchCommandTest, ConfirmQuitEndsAtOnceAndNeverAnswers) {
  const Outcome outcome = call("confirm_quit", Json::object(), 300ms);
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.reply);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(DispatchCommandTest, OtherNamesAreNotHandledAndRunNothing) {
  for (const char* name : {"", "GET_OS", "get_os ", " get_os", "get_o", "get_oss", "window.minimize", "quit"}) {
    const Outcome outcome = call(name);
    EXPECT_FALSE(outcome.handled) << '"' << name << '"';
    EXPECT_FALSE(outcome.reply) << '"' << name << '"';
  }
  EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace kavro
