#pragma once

#include <filesystem>
#include <variant>

#include "app/server_config.h"

namespace kavro::app {

// The file in the data directory that holds the generated secret.
inline constexpr const char* kSecretFileName = "server-secret";

// The data directory's secret: 32 random bytes written on first start (mode 0600, as hex),
// read back on every start after. A damaged file stops the start: keys derived from a new
// secret could not open what the old one sealed.
std::variant<Secret, ConfigError> load_or_create_secret(const std::filesystem::path& data_dir);

}  // namespace kavro::app
