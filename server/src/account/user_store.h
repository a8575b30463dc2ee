#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "store/database.h"

namespace kavro::account {

// One account. The username is always set (sign-in needs it); the display name stays unset until
// the owner picks it, and while it is unset the profile needs setting up.
struct UserRecord {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> banner_url;
  std::optional<std::string> about;
  std::string status = "online";
  std::optional<std::string> custom_status;
  std::string badges = "[]";  // JSON list of badge keys
  std::string role = "user";
  std::int64_t created_at = 0;  // epoch ms
  bool banned = false;
  std::optional<std::string> ban_reason;
  std::optional<std::string> password_hash;

  bool needs_setup() const { return !display_name; }
};

// The user record the client reads (snake_case fields; timestamps as ISO 8601 texts).
nlohmann::json user_json(const UserRecord& user);

enum class UserError {
  username_taken = 1,
  not_found,
};

// The text shown to users for a refusal.
std::string_view user_error_text(UserError error);

// Accounts in the users table. Usernames are unique without regard to case.
class UserStore {
 public:
  UserStore(store::Database& db, base::Clock clock = base::system_clock_ms) : db_(db), clock_(std::move(clock)) {}

  std::variant<UserRecord, UserError> create(std::string_view username, std::optional<std::string> display_name,
                                             std::string_view password_hash);
  std::optional<UserRecord> find(std::int64_t id);
  std::optional<UserRecord> find_by_username(std::string_view username);

  // Picks the username and display name of the account.
  std::variant<UserRecord, UserError> set_profile(std::int64_t id, std::string_view username,
                                                  std::string_view display_name);
  void set_password_hash(std::int64_t id, std::string_view password_hash);

  // Suspends the account and records a ban event, which the running service turns into pushes.
  // Nothing when there is no such account.
  std::optional<UserRecord> ban(std::string_view username, std::optional<std::string> reason);
  std::optional<UserRecord> unban(std::string_view username);

 private:
  store::Database& db_;
  base::Clock clock_;
};

}  // namespace kavro::account
