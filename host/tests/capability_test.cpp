#include <gtest/gtest.h>

#include "app/capability.h"

namespace kavro {
namespace {

TEST(Capability, GrantsTheListedCommandsByPlugin) {
  const Capability capability = default_capability();
  const std::pair<std::string_view, std::size_t> sizes[] = {
      {"app", 8},  {"autostart", 3}, {"event", 4}, {"fs", 24},   {"image", 5},   {"menu", 22},   {"notification", 16},
      {"path", 8}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"webview", 4}, {"window", 35},
  };
  ASSERT_EQ(capability.grants.size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(capability.grants[i].plugin, sizes[i].first);
    EXPECT_EQ(capability.grants[i].commands.size(), sizes[i].second) << sizes[i].first;
  }
  EXPECT_EQ(capability.command_count(), 143u);
}

TEST(Capability, CommandCheck) {
  const Capability capability = default_capability();
  struct Case {
    std::string_view window;
    bool local;
    std::string_view plugin;
    std::string_view command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, "window", "minimize", true},
      {"main", true, "window", "start_dragging", true},
      {"main", true, "shell", "open", true},
      {"main", true, "notification", "notify", true},
      {"main", true, "autostart", "is_enabled", true},
      // The window supports these, but they are not granted.
      {"main", true, "window", "set_always_on_top", false},
      {"main", true, "window", "set_fullscreen", false},
      {"main", true, "shell", "execute", false},
      {"main", true, "nosuch", "open", false},
      {"main", true, "window", "", false},
      // A remote page, or another window, gets nothing.
      {"main", false, "window", "minimize", false},
      {"main", false, "app", "version", false},
      {"other", true, "window", "minimize", false},
      {"Main", true, "window", "minimize", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(capability, c.window, c.local, c.plugin, c.command), c.allowed)
        << c.window << " " << c.local << " " << c.plugin << "." << c.command;
  }
}

}  // namespace
}  // namespace kavro
