#include "app/capability.h"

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

Capability default_capability() {
  return Capability{
      .identifier = "main-capability",
      .window = "main",
      .local_only = true,
      .grants =
          {
              {"app",
               {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "framework_version"}},
              {"autostart", {"disable", "enable", "is_enabled"}},
              {"event", {"emit", "emit_to", "listen", "unlisten"}},
              {"fs",
               {"copy_file",
                "create",
                "exists",
                "fstat",
                "ftruncate",
                "lstat",
                "mkdir",
                "open",
                "read",
                "read_dir",
                "read_file",
                "read_text_file",
                "read_text_file_lines",
                "read_text_file_lines_next",
                "remove",
                "rename",
                "seek",
                "stat",
                "truncate",
                "unwatch",
                "watch",
                "write",
                "write_file",
                "write_text_file"}},
              {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
              {"menu",
               {"append",
                "create_default",
                "get",
                "insert",
                "is_checked",
                "is_enabled",
                "items",
                "new",
                "popup",
                "prepend",
                "remove",
                "remove_at",
                "set_accelerator",
                "set_as_app_menu",
                "set_as_help_menu_for_nsapp",
                "set_as_window_menu",
                "set_as_windows_menu_for_nsapp",
                "set_checked",
                "set_enabled",
                "set_icon",
                "set_text",
                "text"}},
              {"notification",
               {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
                "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
                "register_listener", "remove_active", "request_permission", "show"}},
              {"path",
               {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
              {"resources", {"close"}},
              {"shell", {"open"}},
              {"tray",
               {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
              {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
              {"window",
               {"activity_name",
                "available_monitors",
                "close",
                "current_monitor",
                "cursor_position",
                "get_all_windows",
                "inner_position",
                "inner_size",
                "internal_toggle_maximize",
                "is_always_on_top",
                "is_closable",
                "is_decorated",
                "is_enabled",
                "is_focused",
                "is_fullscreen",
                "is_maximizable",
                "is_maximized",
                "is_minimizable",
                "is_minimized",
                "is_resizable",
                "is_visible",
                "minimize",
                "monitor_from_point",
                "outer_position",
                "outer_size",
                "primary_monitor",
                "scale_factor",
                "scene_identifier",
                "set_focus",
                "set_position",
                "set_size",
                "start_dragging",
                "theme",
                "title",
                "toggle_maximize"}},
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
