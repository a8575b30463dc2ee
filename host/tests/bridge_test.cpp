#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>

#include "app/asset_scheme_handler.h"
#include "bridge/bridge.h"
#include "fake_platform.h"

namespace kavro {
namespace {

class NoShell : public ShellServices {
 public:
  std::string version() const override { return "1.53.0"; }
  void minimize_window() override { ++calls; }
  void toggle_maximize_window() override { ++calls; }
  bool window_maximized() const override { return false; }
  void close_window() override { ++calls; }
  void start_window_drag() override { ++calls; }
  OpenResult open_external(const std::string&) override {
    ++calls;
    return OpenResult::opened;
  }
  void notify(const std::string&, const std::string&, std::optional<std::int64_t>) override { ++calls; }
  int calls = 0;
};

struct Reply {
  QString id;
  bool ok;
  QString json;
};

class BridgeTest : public ::testing::Test {
 protected:
  std::vector<Reply> call(const QString& command, const QString& args) {
    std::vector<Reply> replies;
    QObject::connect(&bridge_, &Bridge::reply, [&](const QString& id, bool ok, const QString& json) {
      replies.push_back({id, ok, json});
    });
    bridge_.invoke("s:1", command, args);
    QElapsedTimer timer;
    timer.start();
    while (replies.empty() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(&bridge_, &Bridge::reply, nullptr, nullptr);
    return replies;
  }

  testing::FakePlatform platform_;
  QThreadPool workers_;
  std::vector<int> exits_;
  NoShell shell_;
  Capability capability_ = default_capability();
  QUrl page_ = QUrl("kavro://app/index.html");
  Bridge bridge_{CommandEnv{platform_, workers_, [this](int code) { exits_.push_back(code); }, [](auto&, auto&) {}},
                 shell_, capability_, "main", [this] { return is_local_page(page_); }};
};

TEST_F(BridgeTest, AnswersTheEmbeddedPagesWithTheCallsId) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"get_os", "{}", true, R"("linux")"},
      {"get_autostart_enabled", "{}", true, "false"},
      {"app.version", "{}", true, R"("1.53.0")"},
      // The encrypted conversations' storage key, from the platform's store.
      {"e2ee_storage_key", "{}", true, R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")"},
      {"no_such_command", "{}", false, R"("command no_such_command not found")"},
      {"get_os", "{not json", false, R"("invalid args for command `get_os`: not JSON")"},
      {"set_autostart_enabled", R"({"enabled":"no"})", false,
       R"("invalid args `enabled` for command `set_autostart_enabled`: expected a boolean")"},
  };
  for (const auto& c : cases) {
    const auto replies = call(c.command, c.args);
    ASSERT_EQ(replies.size(), 1u) << c.command;
    EXPECT_EQ(replies[0].id, "s:1");
    EXPECT_EQ(replies[0].ok, c.ok) << c.command;
    EXPECT_EQ(replies[0].json, c.json) << c.command;
  }
}

TEST_F(BridgeTest, RefusesEveryCallFromAnyOtherPage) {
  for (const char* url : {"https://www.youtube.com/embed/x", "http://127.0.0.1:8470/", "kavro://other/index.html",
                          "about:blank", "data:text/html,hi"}) {
    page_ = QUrl(url);
    for (const char* command :
         {"confirm_quit", "set_autostart_enabled", "window.close", "get_os", "e2ee_storage_key"}) {
      const auto replies = call(command, R"({"enabled":true})");
      ASSERT_EQ(replies.size(), 1u) << url << " " << command;
      EXPECT_FALSE(replies[0].ok);
      EXPECT_EQ(replies[0].json, R"("the host answers only the application's own pages")");
    }
  }
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(shell_.calls, 0);
  EXPECT_FALSE(platform_.registry.get(std::string(RegistryAutostart::kRunKey), "Kavro"));
}

TEST_F(BridgeTest, EventsReachThePageFromAnyThread) {
  std::vector<std::pair<QString, QString>> events;
  QObject::connect(&bridge_, &Bridge::event,
                   [&](const QString& name, const QString& payload) { events.emplace_back(name, payload); });
  std::thread([this] {
    bridge_.emit_event("update-download-progress", R"({"downloaded":0,"percent":0,"total":9})");
  }).join();
  bridge_.emit_event("app:quit", "null");
  QElapsedTimer timer;
  timer.start();
  while (events.size() < 2 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(events,
            (std::vector<std::pair<QString, QString>>{
                {"update-download-progress", R"({"downloaded":0,"percent":0,"total":9})"}, {"app:quit", "null"}}));
}

}  // namespace
}  // namespace kavro
