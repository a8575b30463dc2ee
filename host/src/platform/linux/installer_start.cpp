#include "platform/linux/installer_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

extern char** environ;

namespace kavro {
namespace {

constexpr int kLongestWaitMs = 30'000;

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), "cannot start " + path.string());
}

// Closes a descriptor of our own however the start ends.
struct OwnDescriptor {
  int fd;
  ~OwnDescriptor() { ::close(fd); }
};

}  // namespace

int open_pidfd(pid_t pid) {
  // Called directly: this C library's declaration of pidfd_open is unusable from C++.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

pid_t start_installer_after(int pidfd, int fd, const std::filesystem::path& path) {
  // What can be checked now is: once the child waits, nobody is left to tell.
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(errno, path);
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) fail(EACCES, path);

  // The child starts the file through a descriptor of its own (without close-on-exec, so that a
  // script's interpreter can open it too).
  constexpr int kProgram = 3;
  constexpr int kWatched = 4;
  const std::string program = "/proc/self/fd/" + std::to_string(kProgram);
  std::string name = path.string();
  char* argv[] = {name.data(), nullptr};

  const pid_t child = ::fork();
  if (child < 0) fail(errno, path);
  if (child > 0) return child;

  // The child of a program with threads: nothing but async-signal-safe calls until the exec.
  // It lets go of every other descriptor before it waits, the single-instance lock among them.
  ::setsid();
  const int program_copy = ::fcntl(fd, F_DUPFD, kWatched + 1);
  const int watched_copy = ::fcntl(pidfd, F_DUPFD, kWatched + 1);
  if (program_copy < 0 || watched_copy < 0) ::_exit(127);
  ::dup2(program_copy, kProgram);
  ::dup2(watched_copy, kWatched);
  ::close_range(kWatched + 1, ~0U, 0);
  pollfd ended{kWatched, POLLIN, 0};
  while (::poll(&ended, 1, kLongestWaitMs) < 0 && errno == EINTR) {
  }
  ::close(kWatched);
  ::execve(program.c_str(), argv, environ);
  ::_exit(127);
}

void start_installer(int fd, const std::filesystem::path& path) {
  const int self = open_pidfd(::getpid());
  if (self < 0) fail(errno, path);
  const OwnDescriptor own{self};
  start_installer_after(self, fd, path);
}

}  // namespace kavro
