#pragma once

#include <filesystem>

namespace kavro {

// Starts the program read through `fd` (its file at `path`, the name it is given as its first
// argument), in a session of its own so that it outlives this one, without waiting for it. The
// program started is the open file itself, never whatever the path names by then. Throws
// std::system_error.
void start_installer(int fd, const std::filesystem::path& path);

}  // namespace kavro
