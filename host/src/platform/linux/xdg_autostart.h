#pragma once

#include <filesystem>
#include <string>

namespace kavro {

// Launch at login through an XDG autostart entry: <config>/autostart/<file name>, where
// <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. A missing entry, or
// one marked Hidden=true or X-GNOME-Autostart-enabled=false, means off. Failures throw
// AutostartError with the system's reason.
class XdgAutostart {
 public:
  XdgAutostart(std::string app_name, std::string file_name, std::filesystem::path executable);

  bool is_enabled() const;
  // Writes the entry, replacing any existing one (and with it any mark that disabled it).
  void enable() const;
  // Removes the entry; fails when there is none.
  void disable() const;

  // Where the entry lives, read from the environment at each call.
  std::filesystem::path entry_path() const;

 private:
  std::string app_name_;
  std::string file_name_;
  std::filesystem::path executable_;
};

// The Exec value that starts `program` with no arguments, quoted and escaped as desktop entries
// require (a path with spaces or quotes stays one argument). Throws for control characters.
std::string desktop_exec_value(const std::string& program);

}  // namespace kavro
