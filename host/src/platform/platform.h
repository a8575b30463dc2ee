#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/storage_key_store.h"

namespace kavro {

// A running process: its id and the file names it runs under, as bytes (maybe not UTF-8). A
// process can have two: its executable's, and the one it was started by, which differs under a
// compatibility layer that runs programs of another system.
struct RunningProcess {
  std::int64_t pid = 0;
  std::vector<std::string> image_names;
};

// What the host needs from the operating system, one implementation per system
// (platform/<os>/). The launch-at-login calls run on worker threads.
class Platform {
 public:
  virtual ~Platform() = default;

  // The system's name as the web client knows it: "linux", "windows", ...
  virtual std::string os_name() const = 0;

  // Whether the program starts when the user logs in. Throws AutostartError.
  virtual bool launch_at_login() const = 0;
  // Turns starting at login on or off; turning it off when it is off fails. Throws AutostartError.
  virtual void set_launch_at_login(bool enabled) = 0;

  // Shows a notification through the desktop's notification service; calls `clicked` when the
  // user clicks it, and `unavailable` when the desktop has none, so that the caller can fall
  // back to another way of showing it (both on the calling thread's event loop).
  virtual void show_notification(const QString& title, const QString& body, std::function<void()> clicked,
                                 std::function<void()> unavailable) = 0;

  // Every process the user can see. None when the list cannot be read.
  virtual std::vector<RunningProcess> running_processes() const = 0;
  // Whether this system's own programs run under bare names ("spotify" where Windows has
  // "spotify.exe"); programs of Windows under a compatibility layer keep their ".exe".
  virtual bool native_names_lack_exe() const = 0;
  // The titles of the visible top-level windows that belong to one of `pids`, in the desktop's
  // order, as bytes (maybe not UTF-8); windows of other programs are never read. None without a
  // desktop that tells which process a window belongs to.
  virtual std::vector<std::string> window_titles(std::span<const std::int64_t> pids) const = 0;

  // Starts a verified installer read through `fd` (its file at `path`) so that it outlives this
  // program, without waiting for it. Where a second copy of the program hands over to the first
  // one (as on Linux), the installer is run only once this program has ended. Throws std::exception.
  virtual void start_installer(int fd, const std::filesystem::path& path) = 0;

  // Where the key of the encrypted conversations' storage is kept; used from worker threads.
  virtual StorageKeyStore& storage_keys() = 0;
};

}  // namespace kavro
