#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_call.h"
#include "bridge/capability.h"

namespace kavro {

// What the shell's plugin commands act on: the window, the system browser, notifications.
// Called on the main thread.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual std::string version() const = 0;
  virtual void minimize_window() = 0;
  virtual void toggle_maximize_window() = 0;
  virtual bool window_maximized() const = 0;
  virtual void close_window() = 0;
  virtual void start_window_drag() = 0;
  enum class OpenResult { opened, refused, failed };
  // Refused: not an address the system may be given (http, https and mailto only); failed: no
  // program took it.
  virtual OpenResult open_external(const std::string& url) = 0;
  // `id` is the page's name for the notification: a click on it is told back with it.
  virtual void notify(const std::string& title, const std::string& body, std::optional<std::int64_t> id) = 0;
};

// Who is calling: the window's label and whether its page is one of the embedded pages.
struct Caller {
  std::string_view window_label;
  bool page_is_local = false;
};

// The shell's plugin commands, named "<plugin>.<command>" ("window.minimize"). Returns false for
// names that are not plugin commands. A command the capability does not grant to this caller is
// refused and does not run; a granted one that this host does not offer is refused as well.
bool dispatch_plugin_command(const BridgeCall& call, const Capability& capability, const Caller& caller,
                             ShellServices& shell);

}  // namespace kavro
