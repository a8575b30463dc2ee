#include <gtest/gtest.h>

#include <vector>

#include "bridge/capability.h"

namespace kavro {
namespace {

TEST(Capability, GrantsOnlyWhatTheClientCalls) {
  const Capability capability = default_capability();
  const std::pair<std::string_view, std::vector<std::string_view>> expected[] = {
      {"app", {"version"}},
      {"notification", {"is_permission_granted", "notify", "request_permission"}},
      {"shell", {"open"}},
      {"window",
       {"close", "internal_toggle_maximize", "is_maximized", "minimize", "start_dragging", "toggle_maximize"}},
  };
  ASSERT_EQ(capability.grants.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(capability.grants[i].plugin, expected[i].first);
    EXPECT_EQ(capability.grants[i].commands, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(capability.command_count(), 11u);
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
      {"main", true, "window", "internal_toggle_maximize", true},
      {"main", true, "window", "is_maximized", true},
      {"main", true, "app", "version", true},
      // Commands nothing in the client calls are not granted, whatever the plugin offers.
      {"main", true, "autostart", "is_enabled", false},
      {"main", true, "fs", "read_file", false},
      {"main", true, "event", "emit", false},
      {"main", true, "window", "set_position", false},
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
