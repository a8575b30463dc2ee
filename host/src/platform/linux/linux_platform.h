#pragma once

#include <filesystem>

#include "autostart/xdg_autostart.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/platform.h"

namespace kavro {

// Linux: XDG autostart and the freedesktop notification service on the session bus.
class LinuxPlatform : public Platform {
 public:
  // `executable` is what an autostart entry starts.
  LinuxPlatform(const QString& app_name, const std::filesystem::path& executable);

  std::string os_name() const override;
  bool launch_at_login() const override;
  void set_launch_at_login(bool enabled) override;
  void show_notification(const QString& title, const QString& body, std::function<void()> clicked,
                         std::function<void()> unavailable) override;

 private:
  XdgAutostart autostart_;
  DesktopNotifier notifier_;
};

// The program an autostart entry should start: the AppImage when running from one (the
// running file is inside its temporary mount), else this executable.
std::filesystem::path startup_program();

}  // namespace kavro
