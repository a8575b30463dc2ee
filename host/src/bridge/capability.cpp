#include "bridge/capability.h"

#include <algorithm>

namespace kavro {

bool Capability::grants_command(std::string_view plugin, std::string_view command) const {
  return std::any_of(grants.begin(), grants.end(), [&](const PluginGrant& grant) {
    return grant.plugin == plugin &&
           std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end();
  });
}

std::size_t Capability::command_count() const {
  std::size_t count = 0;
  for (const auto& grant : grants) count += grant.commands.size();
  return count;
}

// Exactly the shell commands the web client calls: its version, links, notifications and the
// title bar's window controls (with the window's state, for the maximise button). Anything else the page asks for is
// refused.
Capability default_capability() {
  return Capability{
      .identifier = "main-capability",
      .window = "main",
      .local_only = true,
      .grants =
          {
              {"app", {"version"}},
              {"notification", {"is_permission_granted", "notify", "request_permission"}},
              {"shell", {"open"}},
              {"window",
               {"close", "internal_toggle_maximize", "is_maximized", "minimize", "start_dragging", "toggle_maximize"}},
          },
  };
}

bool command_allowed(const Capability& capability, std::string_view window_label, bool page_is_local,
                     std::string_view plugin, std::string_view command) {
  if (window_label != capability.window) return false;
  if (capability.local_only && !page_is_local) return false;
  return capability.grants_command(plugin, command);
}

}  // namespace kavro
