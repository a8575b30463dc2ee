#pragma once

#include <string>
#include <string_view>

namespace kavro::security {

// A fresh bearer token (session, bot, webhook): 256 random bits, URL-safe base64 without padding (43 chars).
std::string random_token();

// A fresh one-time sign-in code: 128 random bits, URL-safe base64 without padding (22 chars).
std::string random_code();

// What is stored in place of a token or code: its SHA-256 as lower-case hex. Look rows up by this value;
// the token itself is never stored.
std::string hash_token(std::string_view token);

}  // namespace kavro::security
