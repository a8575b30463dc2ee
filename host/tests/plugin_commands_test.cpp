#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bridge/plugin_commands.h"

namespace kavro {
namespace {

class FakeShell : public ShellServices {
 public:
  std::string version() const override { return "1.53.0"; }
  void minimize_window() override { done.push_back("minimize"); }
  void toggle_maximize_window() override { done.push_back("toggle_maximize"); }
  bool window_maximized() const override { return maximized; }
  void close_window() override { done.push_back("close"); }
  void start_window_drag() override { done.push_back("drag"); }
  OpenResult open_external(const std::string& url) override {
    if (url.starts_with("https://nobody.")) return OpenResult::failed;
    if (!url.starts_with("https://")) return OpenResult::refused;
    done.push_back("open " + url);
    return OpenResult::opened;
  }
  void notify(const std::string& title, const std::string& body, std::optional<std::int64_t> id) override {
    done.push_back("notify " + title + "|" + body + (id ? " #" + std::to_string(*id) : ""));
  }
  std::vector<std::string> done;
  bool maximized = true;
};

struct Result {
  bool handled;
  std::optional<CommandReply> reply;
};

Result call(FakeShell& shell, const std::string& command, Json args = Json::object(), bool local = true,
            std::string_view window = "main") {
  std::optional<CommandReply> reply;
  const Capability capability = default_capability();
  const bool handled =
      dispatch_plugin_command(BridgeCall{command, std::move(args), [&](const CommandReply& r) { reply = r; }},
                              capability, Caller{window, local}, shell);
  return {handled, reply};
}

TEST(PluginCommands, GrantedCommandsRunAndAnswer) {
  struct Case {
    const char* command;
    Json args;
    Json answer;
    const char* effect;  // what the shell did, or "" for nothing
  };
  const Case cases[] = {
      {"app.version", Json::object(), "1.53.0", ""},
      {"window.minimize", Json::object(), nullptr, "minimize"},
      {"window.toggle_maximize", Json::object(), nullptr, "toggle_maximize"},
      {"window.internal_toggle_maximize", Json::object(), nullptr, "toggle_maximize"},
      {"window.is_maximized", Json::object(), true, ""},
      {"window.close", Json::object(), nullptr, "close"},
      {"window.start_dragging", Json::object(), nullptr, "drag"},
      {"shell.open", {{"url", "https://kavro.example/help"}}, nullptr, "open https://kavro.example/help"},
      {"notification.is_permission_granted", Json::object(), true, ""},
      {"notification.request_permission", Json::object(), "granted", ""},
      {"notification.notify", {{"title", "Ada"}, {"body", "hello"}}, nullptr, "notify Ada|hello"},
      {"notification.notify", {{"title", "Ada"}}, nullptr, "notify Ada|"},
      {"notification.notify", {{"title", "Ada"}, {"body", "hi"}, {"id", 7}}, nullptr, "notify Ada|hi #7"},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    const Result result = call(shell, c.command, c.args);
    ASSERT_TRUE(result.handled && result.reply) << c.command;
    EXPECT_TRUE(result.reply->ok) << c.command << ": " << result.reply->json;
    EXPECT_EQ(Json::parse(result.reply->json), c.answer) << c.command;
    EXPECT_EQ(shell.done,
              std::string(c.effect).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.effect})
        << c.command;
  }
}

TEST(PluginCommands, RefusalsRunNothing) {
  struct Case {
    const char* command;
    Json args;
    bool local;
    const char* window;
    std::string text;
  };
  const Case cases[] = {
      {"window.set_always_on_top",
       {{"value", true}},
       true,
       "main",
       "window.set_always_on_top not allowed: the command is not granted to this window and page"},
      {"window.minimize", Json::object(), false, "main",
       "window.minimize not allowed: the command is not granted to this window and page"},
      {"window.minimize", Json::object(), true, "settings",
       "window.minimize not allowed: the command is not granted to this window and page"},
      {"fs.read_file",
       {{"path", "/etc/passwd"}},
       true,
       "main",
       "fs.read_file not allowed: the command is not granted to this window and page"},
      {"shell.open", Json::object(), true, "main", "invalid args `url` for command `shell.open`: missing required key"},
      {"shell.open",
       {{"url", "file:///etc/passwd"}},
       true,
       "main",
       "only http, https and mailto addresses can be opened"},
      {"notification.notify",
       {{"body", "no title"}},
       true,
       "main",
       "invalid args `title` for command `notification.notify`: missing required key"},
      {"notification.notify",
       {{"title", "Ada"}, {"id", 0}},
       true,
       "main",
       "invalid args `id` for command `notification.notify`: expected a whole number from 1"},
      {"window.minimize", Json::array(), true, "main",
       "invalid args for command `window.minimize`: the arguments must be an object"},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    const Result result = call(shell, c.command, c.args, c.local, c.window);
    ASSERT_TRUE(result.handled && result.reply) << c.command;
    EXPECT_FALSE(result.reply->ok) << c.command;
    EXPECT_EQ(Json::parse(result.reply->json), c.text) << c.command;
    EXPECT_TRUE(shell.done.empty()) << c.command;
  }
}

// The capability and the commands this host serves are the same set: nothing granted is left
// without a handler.
TEST(PluginCommands, EveryGrantedCommandIsServed) {
  for (const auto& grant : default_capability().grants) {
    for (const auto command : grant.commands) {
      const std::string name = std::string(grant.plugin) + "." + std::string(command);
      FakeShell shell;
      const Result result = call(shell, name, {{"url", "https://kavro.example/"}, {"title", "t"}});
      ASSERT_TRUE(result.handled && result.reply) << name;
      EXPECT_TRUE(result.reply->ok) << name << ": " << result.reply->json;
    }
  }
}

TEST(PluginCommands, NamesWithoutAPluginAreNotPluginCommands) {
  for (const char* name : {"get_os", "", ".minimize", "window.", "minimize"}) {
    FakeShell shell;
    const Result result = call(shell, name);
    EXPECT_FALSE(result.handled) << name;
    EXPECT_FALSE(result.reply) << name;
  }
}

}  // namespace
}  // namespace kavro
