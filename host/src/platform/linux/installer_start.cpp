#include "platform/linux/installer_start.h"

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <system_error>

extern char** environ;

namespace kavro {

void start_installer(int fd, const std::filesystem::path& path) {
  // The child gets the file as a descriptor of its own (without close-on-exec, so that a script's
  // interpreter can open it too) and starts it through that.
  const int target = fd == 3 ? 4 : 3;
  const std::string program = "/proc/self/fd/" + std::to_string(target);
  std::string name = path.string();
  char* argv[] = {name.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, fd, target);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + name);
}

}  // namespace kavro
