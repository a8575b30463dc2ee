#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "store/database.h"

namespace kavro::account {

inline constexpr std::int64_t kCodeLifetimeMs = 5 * 60 * 1000;

// What an approved consent grants, and what the exchange must present again.
struct CodeGrant {
  std::int64_t user_id = 0;
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;  // S256 of the client's verifier
};

enum class ExchangeError {
  unknown_code = 1,  // never issued, already used, or expired
  wrong_client,
  wrong_redirect_uri,
  wrong_verifier,
};

std::string_view exchange_error_text(ExchangeError error);

// RFC 7636: a verifier is 43 to 128 characters of A-Z a-z 0-9 - . _ ~.
bool is_code_verifier(std::string_view verifier);
// An S256 challenge: 43 characters of URL-safe base64 (a SHA-256 digest).
bool is_s256_challenge(std::string_view challenge);
// BASE64URL(SHA256(verifier)).
std::string s256_challenge(std::string_view verifier);

// One-time sign-in codes: 128 random bits, stored only as their hash, single use, valid for five
// minutes, bound to the client id, the redirect URI and the PKCE challenge.
class AuthCodes {
 public:
  AuthCodes(store::Database& db, base::Clock clock = base::system_clock_ms) : db_(db), clock_(std::move(clock)) {}

  // The code to hand to the client.
  std::string issue(const CodeGrant& grant);

  // The user the code was issued to. Any presentation of a known code uses it up, so a code seen
  // by someone else is worth at most one guess.
  std::variant<std::int64_t, ExchangeError> exchange(std::string_view code, std::string_view client_id,
                                                     std::string_view redirect_uri, std::string_view verifier);

 private:
  store::Database& db_;
  base::Clock clock_;
};

}  // namespace kavro::account
