#pragma once

#include <QString>

#include <functional>
#include <string>

namespace kavro {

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
};

}  // namespace kavro
