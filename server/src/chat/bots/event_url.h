#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro::chat {

// Why a bot's event URL cannot be kept, as the owner is told; nothing when it can. It must be an
// https:// address of at most 2,048 characters without credentials; an address given as an IP
// must be a public one (loopback too, when `allow_loopback`), and "localhost" is refused
// likewise. This is only the first look: every delivery checks the very address it connects to.
std::optional<std::string> event_url_problem(std::string_view url, bool allow_loopback);

}  // namespace kavro::chat
