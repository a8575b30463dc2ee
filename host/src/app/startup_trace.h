#pragma once

#include <string_view>

namespace kavro {

// The steps of the start, for the start-up benchmark (bench/host): when the environment names a
// file descriptor in KAVRO_STARTUP_TRACE_FD, each step writes one line "<step> <µs>" to it, the
// monotonic clock's reading, which the benchmark's clock shares. Without it nothing is written.
class StartupTrace {
 public:
  static constexpr std::string_view kVariable = "KAVRO_STARTUP_TRACE_FD";

  static StartupTrace from_environment();
  void mark(std::string_view step) const;

 private:
  explicit StartupTrace(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kavro
