#include "platform/linux/linux_platform.h"

#include <QCoreApplication>

#include <cstdlib>

#include "platform/linux/installer_start.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x11_window_titles.h"

namespace kavro {

LinuxPlatform::LinuxPlatform(const QString& app_name, const std::filesystem::path& executable)
    : autostart_(app_name.toStdString(), "kavro.desktop", executable),
      notifier_(QDBusConnection::sessionBus(), app_name),
      storage_keys_(default_storage_key_file()) {}

std::string LinuxPlatform::os_name() const { return "linux"; }

bool LinuxPlatform::launch_at_login() const { return autostart_.is_enabled(); }

void LinuxPlatform::set_launch_at_login(bool enabled) {
  if (enabled) {
    autostart_.enable();
  } else {
    autostart_.disable();
  }
}

void LinuxPlatform::show_notification(const QString& title, const QString& body, std::function<void()> clicked,
                                      std::function<void()> unavailable) {
  notifier_.show(title, body, std::move(clicked), std::move(unavailable));
}

std::vector<RunningProcess> LinuxPlatform::running_processes() const { return read_processes(); }

std::vector<std::string> LinuxPlatform::window_titles(std::span<const std::int64_t> pids) const {
  return read_window_titles(pids);
}

void LinuxPlatform::start_installer(int fd, const std::filesystem::path& path) { kavro::start_installer(fd, path); }

std::filesystem::path startup_program() {
  if (const char* image = std::getenv("APPIMAGE"); image && std::filesystem::path(image).is_absolute()) return image;
  return QCoreApplication::applicationFilePath().toStdString();
}

}  // namespace kavro
