#include "account/user_store.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "net/json_text.h"
#include "store/store_error.h"

namespace kavro::account {
namespace {

// Ban events older than this are of no use to a running service and are dropped.
constexpr std::int64_t kBanEventLifetimeMs = 24LL * 60 * 60 * 1000;

std::string iso_time(std::int64_t epoch_ms) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(epoch_ms % 1000));
  return std::string(text, length) + millis;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

#define KAVRO_USER_COLUMNS                                                                           \
  "id, username, display_name, avatar_url, banner_url, about, status, custom_status, badges, role, " \
  "created_at, banned, ban_reason, password_hash"

UserRecord read_user(const store::Row& row) {
  UserRecord user;
  user.id = row.int64(0);
  user.username = row.text(1);
  user.display_name = row.optional_text(2);
  user.avatar_url = row.optional_text(3);
  user.banner_url = row.optional_text(4);
  user.about = row.optional_text(5);
  user.status = row.text(6);
  user.custom_status = row.optional_text(7);
  user.badges = row.text(8);
  user.role = row.text(9);
  user.created_at = row.int64(10);
  user.banned = row.int64(11) != 0;
  user.ban_reason = row.optional_text(12);
  user.password_hash = row.optional_text(13);
  return user;
}

std::optional<UserRecord> first_user(const std::vector<store::Row>& rows) {
  if (rows.empty()) return std::nullopt;
  return read_user(rows.front());
}

}  // namespace

nlohmann::json user_json(const UserRecord& user) {
  auto badges = net::parse_json(user.badges);
  return {
      {"id", user.id},
      {"username", user.username},
      {"display_name", optional_text(user.display_name)},
      {"avatar_url", optional_text(user.avatar_url)},
      {"banner_url", optional_text(user.banner_url)},
      {"about", optional_text(user.about)},
      {"status", user.status},
      // The own record: whoever reads it is the one signed in.
      {"online", user.status != "invisible"},
      {"custom_status", optional_text(user.custom_status)},
      {"activity", nullptr},
      {"activities", nlohmann::json::array()},
      {"badges", badges && badges->is_array() ? *badges : nlohmann::json::array()},
      {"role", user.role},
      {"created_at", iso_time(user.created_at)},
  };
}

std::string_view user_error_text(UserError error) {
  switch (error) {
    case UserError::username_taken:
      return "That username is taken.";
    case UserError::not_found:
      return "No such account.";
  }
  return "Request failed.";
}

std::variant<UserRecord, UserError> UserStore::create(std::string_view username,
                                                      std::optional<std::string> display_name,
                                                      std::string_view password_hash) {
  try {
    const auto id = db_.write([&](store::Transaction& tx) {
      return tx
          .exec("INSERT INTO users (username, display_name, password_hash, created_at) VALUES (?, ?, ?, ?)",
                {username, display_name, password_hash, clock_()})
          .last_insert_id;
    });
    return *find(id);
  } catch (const store::StoreError& e) {
    if (e.code() == store::StoreErrc::unique_violation) return UserError::username_taken;
    throw;
  }
}

std::optional<UserRecord> UserStore::find(std::int64_t id) {
  return db_.read([&](store::Reader& r) {
    return first_user(r.query("SELECT " KAVRO_USER_COLUMNS " FROM users WHERE id = ?", {id}));
  });
}

std::optional<UserRecord> UserStore::find_by_username(std::string_view username) {
  return db_.read([&](store::Reader& r) {
    return first_user(r.query("SELECT " KAVRO_USER_COLUMNS " FROM users WHERE username = ?", {username}));
  });
}

std::variant<UserRecord, UserError> UserStore::set_profile(std::int64_t id, std::string_view username,
                                                           std::string_view display_name) {
  try {
    const auto changed = db_.write([&](store::Transaction& tx) {
      return tx.exec("UPDATE users SET username = ?, display_name = ? WHERE id = ?", {username, display_name, id})
          .changes;
    });
    if (changed == 0) return UserError::not_found;
    return *find(id);
  } catch (const store::StoreError& e) {
    if (e.code() == store::StoreErrc::unique_violation) return UserError::username_taken;
    throw;
  }
}

void UserStore::set_password_hash(std::int64_t id, std::string_view password_hash) {
  db_.write([&](store::Transaction& tx) {
    tx.exec("UPDATE users SET password_hash = ? WHERE id = ?", {password_hash, id});
  });
}

std::optional<UserRecord> UserStore::ban(std::string_view username, std::optional<std::string> reason) {
  const auto now = clock_();
  const bool found = db_.write([&](store::Transaction& tx) {
    const auto changed =
        tx.exec("UPDATE users SET banned = 1, ban_reason = ? WHERE username = ?", {reason, username}).changes;
    if (changed == 0) return false;
    tx.exec(
        "INSERT INTO ban_events (user_id, reason, created_at) "
        "SELECT id, ban_reason, ? FROM users WHERE username = ?",
        {now, username});
    tx.exec("DELETE FROM ban_events WHERE created_at < ?", {now - kBanEventLifetimeMs});
    return true;
  });
  if (!found) return std::nullopt;
  return find_by_username(username);
}

std::optional<UserRecord> UserStore::unban(std::string_view username) {
  const auto changed = db_.write([&](store::Transaction& tx) {
    return tx.exec("UPDATE users SET banned = 0, ban_reason = NULL WHERE username = ?", {username}).changes;
  });
  if (changed == 0) return std::nullopt;
  return find_by_username(username);
}

}  // namespace kavro::account
