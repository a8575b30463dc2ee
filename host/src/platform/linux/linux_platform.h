#pragma once

#include <filesystem>

#include "platform/linux/desktop_notifier.h"
#include "platform/linux/file_storage_key_store.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/platform.h"

namespace kavro {

// Linux: XDG autostart, the freedesktop notification service on the session bus, the process
// list of /proc, window titles from the X display, and the storage key in a user-only file.
class LinuxPlatform : public Platform {
 public:
  // `executable` is what an autostart entry starts.
  LinuxPlatform(const QString& app_name, const std::filesystem::path& executable);

  std::string os_name() const override;
  bool launch_at_login() const override;
  void set_launch_at_login(bool enabled) override;
  void show_notification(const QString& title, const QString& body, std::function<void()> clicked,
                         std::function<void()> unavailable) override;
  std::vector<RunningProcess> running_processes() const override;
  bool native_names_lack_exe() const override { return true; }
  std::vector<std::string> window_titles(std::span<const std::int64_t> pids) const override;
  void start_installer(int fd, const std::filesystem::path& path) override;
  StorageKeyStore& storage_keys() override { return storage_keys_; }

 private:
  XdgAutostart autostart_;
  DesktopNotifier notifier_;
  FileStorageKeyStore storage_keys_;
};

// The program an autostart entry should start: the AppImage when running from one (the
// running file is inside its temporary mount), else this executable.
std::filesystem::path startup_program();

}  // namespace kavro
