#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kavro {

// The commands of one plugin of the shell that the capability grants.
struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Which shell and plugin commands the page may call. One capability: the window "main", local
// pages only (pages served from the embedded assets, never remote ones).
struct Capability {
  std::string_view identifier;
  std::string_view window;
  bool local_only = true;
  std::vector<PluginGrant> grants;

  bool grants_command(std::string_view plugin, std::string_view command) const;
  std::size_t command_count() const;
};

Capability default_capability();

// The check made for every plugin command the page calls: the command is granted, the calling
// window's label matches and the calling page is local (when the capability asks for it).
bool command_allowed(const Capability& capability, std::string_view window_label, bool page_is_local,
                     std::string_view plugin, std::string_view command);

}  // namespace kavro
