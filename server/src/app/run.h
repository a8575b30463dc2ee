#pragma once

#include <span>
#include <string_view>

#include "app/server_config.h"

namespace kavro::app {

// The whole program after argument splitting: help, the admin commands or the services.
// Returns the exit code.
int run(std::span<const std::string_view> args, const Environment& env);

}  // namespace kavro::app
