#include "platform/linux/linux_platform.h"

#include <QCoreApplication>

#include <cstdlib>

namespace kavro {

LinuxPlatform::LinuxPlatform(const QString& app_name, const std::filesystem::path& executable)
    : autostart_(app_name.toStdString(), "kavro.desktop", executable),
      notifier_(QDBusConnection::sessionBus(), app_name) {}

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

std::filesystem::path startup_program() {
  if (const char* image = std::getenv("APPIMAGE"); image && std::filesystem::path(image).is_absolute()) return image;
  return QCoreApplication::applicationFilePath().toStdString();
}

}  // namespace kavro
