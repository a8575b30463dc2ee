#include "app/startup_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

namespace kavro {

StartupTrace StartupTrace::from_environment() {
  const char* value = std::getenv(std::string(kVariable).c_str());
  if (!value) return StartupTrace(-1);
  const std::string_view text(value);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The standard streams are the program's own; a descriptor that is not open is not written.
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2 || ::fcntl(fd, F_GETFD) == -1) {
    return StartupTrace(-1);
  }
  // The engine's helper processes and a started installer do not get it.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return StartupTrace(fd);
}

void StartupTrace::mark(std::string_view step) const {
  if (fd_ < 0) return;
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  const std::string line = std::string(step) + " " + std::to_string(now.count()) + "\n";
  // One write per line, so that lines never mix; a full or closed pipe only loses the mark.
  [[maybe_unused]] const auto written = ::write(fd_, line.data(), line.size());
}

}  // namespace kavro
