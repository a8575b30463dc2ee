#include "account/session_store.h"

#include "security/tokens.h"

namespace kavro::account {

std::int64_t SessionStore::lifetime_ms() const {
  constexpr std::int64_t day = 24LL * 60 * 60 * 1000;
  return kind_ == SessionKind::chat ? 90 * day : 7 * day;
}

std::string_view SessionStore::kind_name() const { return kind_ == SessionKind::chat ? "chat" : "browser"; }

std::string SessionStore::open(std::int64_t user_id) {
  const auto token = security::random_token();
  const auto now = clock_();
  db_.write([&](store::Transaction& tx) {
    tx.exec("DELETE FROM sessions WHERE expires_at <= ?", {now});
    tx.exec("INSERT INTO sessions (kind, user_id, token_hash, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
            {kind_name(), user_id, security::hash_token(token), now, now + lifetime_ms()});
  });
  return token;
}

std::optional<SessionInfo> SessionStore::find(std::string_view token) {
  if (token.empty()) return std::nullopt;
  const auto hash = security::hash_token(token);
  const auto now = clock_();
  return db_.read([&](store::Reader& r) -> std::optional<SessionInfo> {
    const auto row = r.query_one(
        "SELECT user_id, COALESCE(device_id, '') FROM sessions WHERE token_hash = ? AND kind = ? AND expires_at > ?",
        {hash, kind_name(), now});
    if (!row) return std::nullopt;
    return SessionInfo{row->int64(0), row->text(1)};
  });
}

bool SessionStore::renew(std::string_view token) {
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) {
    return tx.exec("UPDATE sessions SET expires_at = ? WHERE token_hash = ? AND kind = ? AND expires_at > ?",
                   {now + lifetime_ms(), security::hash_token(token), kind_name(), now})
               .changes > 0;
  });
}

void SessionStore::set_device(std::string_view token, std::string_view device_id) {
  db_.write([&](store::Transaction& tx) {
    tx.exec("UPDATE sessions SET device_id = ? WHERE token_hash = ? AND kind = ? AND device_id IS NOT ?",
            {device_id, security::hash_token(token), kind_name(), device_id});
  });
}

bool SessionStore::revoke(std::string_view token) {
  return db_.write([&](store::Transaction& tx) {
    return tx.exec("DELETE FROM sessions WHERE token_hash = ? AND kind = ?", {security::hash_token(token), kind_name()})
               .changes > 0;
  });
}

bool SessionStore::live_by_hash(std::string_view token_hash) {
  const auto now = clock_();
  return db_.read([&](store::Reader& r) {
    return r
        .query_one("SELECT 1 FROM sessions WHERE token_hash = ? AND kind = ? AND expires_at > ?",
                   {token_hash, kind_name(), now})
        .has_value();
  });
}

}  // namespace kavro::account
