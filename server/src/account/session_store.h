#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/database.h"

namespace kavro::account {

// Who holds a session: the chat service's bearer tokens, or the account pages' browser cookie.
enum class SessionKind { chat, browser };

struct SessionInfo {
  std::int64_t user_id = 0;
  std::string device_id;  // the chat client's device, when it named one; not a credential
};

// Sessions behind random tokens (256 bits). Only a token's SHA-256 is stored, and a token is
// found by looking that hash up, so the comparison never touches the token itself. Chat sessions
// last 90 days from their last renewal, browser sessions 7 days.
class SessionStore {
 public:
  SessionStore(store::Database& db, SessionKind kind, base::Clock clock = base::system_clock_ms)
      : db_(db), kind_(kind), clock_(std::move(clock)) {}

  // A new session for the user; the token is returned once and never kept.
  std::string open(std::int64_t user_id);
  // The live session of a token, or nothing when it is unknown, expired or revoked.
  std::optional<SessionInfo> find(std::string_view token);
  // Pushes the expiry back to a full lifetime from now; false when the session is gone.
  bool renew(std::string_view token);
  void set_device(std::string_view token, std::string_view device_id);
  // False when there was no such session.
  bool revoke(std::string_view token);
  // Whether the session behind a token hash (security::hash_token) is still live.
  bool live_by_hash(std::string_view token_hash);

 private:
  std::int64_t lifetime_ms() const;
  std::string_view kind_name() const;

  store::Database& db_;
  SessionKind kind_;
  base::Clock clock_;
};

}  // namespace kavro::account
