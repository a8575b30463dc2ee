#pragma once

#include <functional>

#include "app/app_context.h"
#include "app/startup_error.h"

namespace kavro {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr char kContextThreadName[] = "make-app-ctx";  // Linux keeps 15 bytes of a name

// Runs `build` on the context thread (8 MiB stack, fixed name) and waits for its result.
// Throws StartupError when the thread cannot be created or `build` fails.
AppContext build_on_context_thread(const std::function<AppContext()>& build);

}  // namespace kavro
