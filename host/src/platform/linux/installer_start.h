#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kavro {

// A descriptor that becomes readable once process `pid` has ended; -1 (and errno) when none can
// be had.
int open_pidfd(pid_t pid);

// Starts the program read through `fd` (its file at `path`, the name it is given as its first
// argument) in a session of its own, once the process that `pidfd` refers to has ended (or after
// 30 seconds), and returns at once with the started process's id. The program started is the
// open file itself, never whatever the path names by then, and it inherits no other descriptor.
// Throws std::system_error when it cannot be started; once it waits, nothing is reported.
pid_t start_installer_after(int pidfd, int fd, const std::filesystem::path& path);

// The same once this program has ended: a new Kavro that found this one still holding the
// single-instance lock would hand over to it and end with it.
void start_installer(int fd, const std::filesystem::path& path);

}  // namespace kavro
