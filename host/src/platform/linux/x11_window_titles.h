#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavro {

// The titles of the viewable top-level windows on an X display whose owner (`_NET_WM_PID`) is
// one of `pids`, in the order the window manager lists them (`_NET_CLIENT_LIST`, else the root's
// children). The title is `_NET_WM_NAME`, else `WM_NAME`. `display` null: $DISPLAY. None when
// there is no display.
std::vector<std::string> read_window_titles(std::span<const std::int64_t> pids, const char* display = nullptr);

}  // namespace kavro
