#pragma once

#include <filesystem>
#include <vector>

#include "platform/platform.h"

namespace kavro {

// The processes under a proc file system. A process's names are its executable's file name and
// the file name of its first argument (split at "/" and "\", so that a program of another system
// run through a compatibility layer shows as "game.exe"). Processes whose names cannot be read
// (kernel threads) are left out.
std::vector<RunningProcess> read_processes(const std::filesystem::path& proc = "/proc");

}  // namespace kavro
