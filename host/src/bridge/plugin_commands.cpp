#include "bridge/plugin_commands.h"

#include <array>
#include <utility>

namespace kavro {
namespace {

using Handler = Json (*)(const BridgeCall&, ShellServices&);

Json app_version(const BridgeCall&, ShellServices& shell) { return shell.version(); }

Json shell_open(const BridgeCall& call, ShellServices& shell) {
  const std::string url = required_string(call, "url");
  switch (shell.open_external(url)) {
    case ShellServices::OpenResult::opened:
      return nullptr;
    case ShellServices::OpenResult::refused:
      throw CommandError("only http, https and mailto addresses can be opened");
    case ShellServices::OpenResult::failed:
      break;
  }
  throw CommandError("no program could open " + url);
}

// The host shows every notification the page asks for.
Json notification_permission_granted(const BridgeCall&, ShellServices&) { return true; }
Json notification_request_permission(const BridgeCall&, ShellServices&) { return "granted"; }

Json notification_notify(const BridgeCall& call, ShellServices& shell) {
  const std::string title = required_string(call, "title");
  shell.notify(title, optional_string(call, "body").value_or(""), optional_id(call, "id"));
  return nullptr;
}

Json window_minimize(const BridgeCall&, ShellServices& shell) {
  shell.minimize_window();
  return nullptr;
}

Json window_toggle_maximize(const BridgeCall&, ShellServices& shell) {
  shell.toggle_maximize_window();
  return nullptr;
}

Json window_is_maximized(const BridgeCall&, ShellServices& shell) { return shell.window_maximized(); }

Json window_close(const BridgeCall&, ShellServices& shell) {
  shell.close_window();
  return nullptr;
}

Json window_start_dragging(const BridgeCall&, ShellServices& shell) {
  shell.start_window_drag();
  return nullptr;
}

// The granted commands this host carries; the web client uses no others.
constexpr std::array<std::pair<std::string_view, Handler>, 11> kHandlers{{
    {"app.version", app_version},
    {"shell.open", shell_open},
    {"notification.is_permission_granted", notification_permission_granted},
    {"notification.request_permission", notification_request_permission},
    {"notification.notify", notification_notify},
    {"window.minimize", window_minimize},
    {"window.toggle_maximize", window_toggle_maximize},
    {"window.internal_toggle_maximize", window_toggle_maximize},
    {"window.is_maximized", window_is_maximized},
    {"window.close", window_close},
    {"window.start_dragging", window_start_dragging},
}};

}  // namespace

bool dispatch_plugin_command(const BridgeCall& call, const Capability& capability, const Caller& caller,
                             ShellServices& shell) {
  const auto dot = call.command.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == call.command.size()) return false;
  const std::string_view name(call.command);
  if (!command_allowed(capability, caller.window_label, caller.page_is_local, name.substr(0, dot),
                       name.substr(dot + 1))) {
    call.respond(CommandReply::failure(command_not_allowed(name)));
    return true;
  }
  for (const auto& [handled, handler] : kHandlers) {
    if (handled != name) continue;
    try {
      require_object(call);
      call.respond(CommandReply::success(handler(call, shell)));
    } catch (const CommandError& e) {
      call.respond(CommandReply::failure(e.what()));
    }
    return true;
  }
  call.respond(CommandReply::failure(command_not_available(name)));
  return true;
}

}  // namespace kavro
