#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/startup_trace.h"

namespace kavro {
namespace {

// A pipe whose write end the trace is told about; what reaches it is read back at once.
class TracePipe {
 public:
  TracePipe() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
  ~TracePipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_end() const { return fds_[1]; }
  std::string read_all() const {
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The trace as the host makes it, from its environment holding `value` (or no variable at all).
StartupTrace trace_with(std::optional<std::string> value) {
  const std::string name(StartupTrace::kVariable);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  StartupTrace trace = StartupTrace::from_environment();
  ::unsetenv(name.c_str());
  return trace;
}

long long monotonic_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(StartupTrace, EachStepIsOneLineWithTheMonotonicClock) {
  TracePipe pipe;
  const StartupTrace trace = trace_with(std::to_string(pipe.write_end()));
  const long long before = monotonic_us();
  trace.mark("engine");
  trace.mark("page");
  const long long after = monotonic_us();

  const std::string text = pipe.read_all();
  ASSERT_EQ(text.back(), '\n') << text;
  const auto newline = text.find('\n');
  const std::string first = text.substr(0, newline);
  const std::string second = text.substr(newline + 1, text.size() - newline - 2);
  ASSERT_EQ(first.rfind("engine ", 0), 0u) << text;
  ASSERT_EQ(second.rfind("page ", 0), 0u) << text;
  const long long engine = std::stoll(first.substr(7));
  const long long page = std::stoll(second.substr(5));
  EXPECT_LE(before, engine);
  EXPECT_LE(engine, page);
  EXPECT_LE(page, after);
  // The programs the host starts (the engine's helpers, an installer) do not inherit it.
  EXPECT_TRUE(::fcntl(pipe.write_end(), F_GETFD) & FD_CLOEXEC);
}

TEST(StartupTrace, WritesNothingWithoutAUsableDescriptor) {
  TracePipe pipe;
  const std::string open = std::to_string(pipe.write_end());
  // A number far above the ones in use, and closed again.
  const int gone = ::fcntl(pipe.write_end(), F_DUPFD, 200);
  ::close(gone);
  // The standard streams carry the host's fatal messages and nothing else, so they are refused
  // too: what would have gone there is caught on the pipe put in their place.
  constexpr int kStreams = 3;
  const std::optional<std::string> cases[] = {std::nullopt, "",  "abc", open + "x", " " + open,
                                              "-1",         "0", "1",   "2",        std::to_string(gone)};
  for (const auto& value : cases) {
    int saved[kStreams];
    for (int fd = 0; fd < kStreams; ++fd) {
      saved[fd] = ::dup(fd);
      ::dup2(pipe.write_end(), fd);
    }
    trace_with(value).mark("engine");
    for (int fd = 0; fd < kStreams; ++fd) {
      ::dup2(saved[fd], fd);
      ::close(saved[fd]);
    }
    EXPECT_EQ(pipe.read_all(), "") << (value ? "\"" + *value + "\"" : "no variable");
  }
}

}  // namespace
}  // namespace kavro
