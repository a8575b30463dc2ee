#include "account/auth_codes.h"

#include <optional>

#include "base/ascii.h"
#include "security/digest.h"
#include "security/encoding.h"
#include "security/tokens.h"

namespace kavro::account {
namespace {

bool is_base64url_char(char c) { return base::is_ascii_alnum(c) || c == '-' || c == '_'; }

}  // namespace

std::string_view exchange_error_text(ExchangeError error) {
  switch (error) {
    case ExchangeError::unknown_code:
      return "This code is invalid or has expired. Press \"Open in browser\" again for a fresh code.";
    case ExchangeError::wrong_client:
      return "This code was issued to another application.";
    case ExchangeError::wrong_redirect_uri:
      return "This code was issued for another address.";
    case ExchangeError::wrong_verifier:
      return "This code belongs to another sign-in attempt. Press \"Open in browser\" again for a fresh code.";
  }
  return "Login failed.";
}

bool is_code_verifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (const char c : verifier) {
    if (!is_base64url_char(c) && c != '.' && c != '~') return false;
  }
  return true;
}

bool is_s256_challenge(std::string_view challenge) {
  if (challenge.size() != 43) return false;
  for (const char c : challenge) {
    if (!is_base64url_char(c)) return false;
  }
  return true;
}

std::string s256_challenge(std::string_view verifier) { return security::to_base64url(security::sha256(verifier)); }

std::string AuthCodes::issue(const CodeGrant& grant) {
  const auto code = security::random_code();
  const auto now = clock_();
  db_.write([&](store::Transaction& tx) {
    tx.exec("DELETE FROM auth_codes WHERE expires_at <= ?", {now});
    tx.exec(
        "INSERT INTO auth_codes (code_hash, user_id, client_id, redirect_uri, code_challenge, created_at, expires_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {security::hash_token(code), grant.user_id, grant.client_id, grant.redirect_uri, grant.code_challenge, now,
         now + kCodeLifetimeMs});
  });
  return code;
}

std::variant<std::int64_t, ExchangeError> AuthCodes::exchange(std::string_view code, std::string_view client_id,
                                                              std::string_view redirect_uri,
                                                              std::string_view verifier) {
  const auto now = clock_();
  const auto grant = db_.write([&](store::Transaction& tx) -> std::optional<CodeGrant> {
    const auto hash = security::hash_token(code);
    auto row = tx.query_one(
        "SELECT user_id, client_id, redirect_uri, code_challenge, expires_at FROM auth_codes WHERE code_hash = ?",
        {hash});
    if (!row) return std::nullopt;
    tx.exec("DELETE FROM auth_codes WHERE code_hash = ?", {hash});
    if (row->int64(4) <= now) return std::nullopt;
    return CodeGrant{row->int64(0), row->text(1), row->text(2), row->text(3)};
  });
  if (!grant) return ExchangeError::unknown_code;
  if (grant->client_id != client_id) return ExchangeError::wrong_client;
  if (grant->redirect_uri != redirect_uri) return ExchangeError::wrong_redirect_uri;
  if (!is_code_verifier(verifier) || !security::constant_time_equal(s256_challenge(verifier), grant->code_challenge))
    return ExchangeError::wrong_verifier;
  return grant->user_id;
}

}  // namespace kavro::account
