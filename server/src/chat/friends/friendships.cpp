#include "chat/friends/friendships.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "service/payload.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kNicknameMaxUnits = 32;
// Longer than any username or id: such a name cannot match, so it is not looked up.
constexpr std::size_t kNameMaxBytes = 64;
constexpr std::size_t kIdMaxDigits = 18;
// Each request reaches another user at once.
constexpr UserLimit kRequestLimit{10, 60'000};

// The longest start of `utf8` that fits in `max_units` UTF-16 code units, never splitting a
// character. The text is valid UTF-8: the JSON parser checked it.
std::string_view cut_to_units(std::string_view utf8, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    if (units > max_units) return utf8.substr(0, i);
    i += length;
  }
  return utf8;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), base::is_ascii_digit);
}

std::vector<std::int64_t> ids_of(const std::vector<store::Row>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.int64(0));
  return ids;
}

// A user looked up by the name typed into the add form: the username in any case, else an id.
std::optional<std::int64_t> find_user(store::Reader& r, std::string_view name) {
  if (const auto row = r.query_one("SELECT id FROM users WHERE username = ?", {name})) return row->int64(0);
  if (!all_digits(name) || name.size() > kIdMaxDigits) return std::nullopt;
  if (const auto row = r.query_one("SELECT id FROM users WHERE id = ?", {std::stoll(std::string(name))})) {
    return row->int64(0);
  }
  return std::nullopt;
}

bool has_request(store::Reader& r, std::int64_t sender, std::int64_t recipient) {
  return r.query_one("SELECT 1 FROM friend_requests WHERE sender_id = ? AND recipient_id = ?", {sender, recipient})
      .has_value();
}

// The card of a user with a pending request: no presence, which is for the user's audience.
json request_card(store::Reader& r, std::int64_t user_id) {
  const auto row = r.query_one("SELECT " KAVRO_USER_CARD_COLUMNS " FROM users u WHERE u.id = ?", {user_id});
  return user_card(*row, false);
}

}  // namespace

bool are_friends(store::Reader& reader, std::int64_t a, std::int64_t b) {
  return reader.query_one("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?", {a, b}).has_value();
}

// A recipient without a settings row keeps the default, which lets anyone write.
bool accepts_direct_messages(store::Reader& reader, std::int64_t recipient, std::int64_t sender) {
  const auto setting =
      reader.query_one("SELECT allow_dm_without_friend FROM user_settings WHERE user_id = ?", {recipient});
  if (!setting || setting->int64(0) != 0) return true;
  return are_friends(reader, recipient, sender);
}

std::vector<std::int64_t> friend_ids(store::Reader& reader, std::int64_t user_id) {
  return ids_of(reader.query("SELECT friend_id FROM friendships WHERE user_id = ?", {user_id}));
}

std::vector<std::int64_t> request_counterparts(store::Reader& reader, std::int64_t user_id) {
  return ids_of(
      reader.query("SELECT recipient_id FROM friend_requests WHERE sender_id = ?"
                   " UNION SELECT sender_id FROM friend_requests WHERE recipient_id = ?",
                   {user_id, user_id}));
}

Friendships::Friendships(store::Database& db, OnlineCheck connected, ActivityLookup activities, base::Clock clock)
    : db_(db),
      connected_(std::move(connected)),
      activities_(std::move(activities)),
      clock_(clock),
      request_limit_(kRequestLimit, "You're sending friend requests too fast.", std::move(clock)) {}

// Card columns, then the caller's nickname for that friend.
json Friendships::friend_row(const store::Row& row) {
  auto card = user_card(row, connected_(row.int64(0)));
  show_activities(card, activities_);
  card["user_status"] = card["status"];
  card["nickname"] = row.is_null(kUserCardColumns) ? json(nullptr) : json(row.text(kUserCardColumns));
  return card;
}

Outcome Friendships::list(std::int64_t caller) {
  return db_.read([&](store::Reader& r) -> Outcome {
    json rows = json::array();
    for (const auto& row : r.query("SELECT " KAVRO_USER_CARD_COLUMNS ", f.nickname FROM friendships f"
                                   " JOIN users u ON u.id = f.friend_id WHERE f.user_id = ?"
                                   " ORDER BY f.created_at, u.id",
                                   {caller})) {
      rows.push_back(friend_row(row));
    }
    return Reply{{{"friends", rows}}, {}};
  });
}

Outcome Friendships::requests(std::int64_t caller) {
  return db_.read([&](store::Reader& r) -> Outcome {
    json rows = json::array();
    for (const auto& row : r.query("SELECT 'incoming', f.created_at, " KAVRO_USER_CARD_COLUMNS
                                   " FROM friend_requests f JOIN users u ON u.id = f.sender_id"
                                   " WHERE f.recipient_id = ?"
                                   " UNION ALL SELECT 'outgoing', f.created_at, " KAVRO_USER_CARD_COLUMNS
                                   " FROM friend_requests f JOIN users u ON u.id = f.recipient_id"
                                   " WHERE f.sender_id = ?"
                                   " ORDER BY 2, 3",
                                   {caller, caller})) {
      auto card = user_card(row, false, 2);
      card["type"] = row.text(0);
      rows.push_back(std::move(card));
    }
    return Reply{{{"requests", rows}}, {}};
  });
}

Outcome Friendships::request(std::int64_t caller, const json& payload) {
  const auto* typed = payload.get_ptr<const std::string*>();
  if (!typed) return fail("Invalid request.");
  const auto name = trim(*typed);
  if (name.empty()) return fail("Enter a username.");
  if (name.size() > kNameMaxBytes) return fail("User not found.");
  if (auto refusal = request_limit_.attempt(caller)) return *refusal;
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto target = find_user(tx, name);
    if (!target) return fail("User not found.");
    if (*target == caller) return fail("You can't send a friend request to yourself.");
    if (are_friends(tx, caller, *target)) return fail("You're already friends with that user.");
    if (has_request(tx, caller, *target)) return fail("You already sent that user a friend request.");
    // Both want it: that is a friendship.
    if (has_request(tx, *target, caller)) return befriend(tx, caller, *target);
    tx.exec("INSERT INTO friend_requests (sender_id, recipient_id, created_at) VALUES (?, ?, ?)",
            {caller, *target, clock_()});
    const auto sender = request_card(tx, caller);
    return Reply{json::object(),
                 {Push{{*target}, "friend:request-received", {{"sender", sender}}},
                  Push{{*target}, "friend:request:received", {{"from", sender}}}}};
  });
}

Outcome Friendships::accept(std::int64_t caller, const json& payload) {
  const auto requester = positive_id(payload);
  if (!requester) return fail("Invalid request.");
  return db_.write([&](store::Transaction& tx) -> Outcome {
    if (!has_request(tx, *requester, caller)) return fail("Friend request not found.");
    return befriend(tx, caller, *requester);
  });
}

// Each side learns of the other through "friend:accepted", the device that accepted included:
// that push is what puts the new friend in its list.
Outcome Friendships::befriend(store::Transaction& tx, std::int64_t caller, std::int64_t requester) {
  const auto now = clock_();
  tx.exec(
      "DELETE FROM friend_requests WHERE (sender_id = ? AND recipient_id = ?) OR (sender_id = ? AND recipient_id = ?)",
      {caller, requester, requester, caller});
  tx.exec("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, ?), (?, ?, ?)",
          {caller, requester, now, requester, caller, now});
  const auto card_for = [&](std::int64_t owner, std::int64_t other) {
    return friend_row(*tx.query_one("SELECT " KAVRO_USER_CARD_COLUMNS ", f.nickname FROM friendships f"
                                    " JOIN users u ON u.id = f.friend_id WHERE f.user_id = ? AND f.friend_id = ?",
                                    {owner, other}));
  };
  return Reply{json::object(),
               {Push{{caller}, "friend:accepted", {{"friend", card_for(caller, requester)}}},
                Push{{requester}, "friend:accepted", {{"friend", card_for(requester, caller)}}}}};
}

// Declines a request received, or withdraws one sent.
Outcome Friendships::decline(std::int64_t caller, const json& payload) {
  const auto other = positive_id(payload);
  if (!other) return fail("Invalid request.");
  const auto removed = db_.write([&](store::Transaction& tx) {
    return tx
        .exec(
            "DELETE FROM friend_requests WHERE (sender_id = ? AND recipient_id = ?)"
            " OR (sender_id = ? AND recipient_id = ?)",
            {*other, caller, caller, *other})
        .changes;
  });
  if (removed == 0) return fail("Friend request not found.");
  return Reply{};
}

Outcome Friendships::remove(std::int64_t caller, const json& payload) {
  const auto other = positive_id(payload);
  if (!other) return fail("Invalid request.");
  const auto removed = db_.write([&](store::Transaction& tx) {
    return tx
        .exec("DELETE FROM friendships WHERE (user_id = ? AND friend_id = ?) OR (user_id = ? AND friend_id = ?)",
              {caller, *other, *other, caller})
        .changes;
  });
  if (removed == 0) return fail("That user is not your friend.");
  return Reply{json::object(),
               {Push{{*other}, "friend:removed", {{"friendId", caller}}},
                Push{{caller}, "friend:removed", {{"friendId", *other}}, true}}};
}

Outcome Friendships::set_nickname(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto friend_id = positive_id(payload, "friendId");
  if (!friend_id) return fail("Invalid friend.");
  std::string_view typed;
  if (present(payload, "nickname")) {
    const auto* text = string_field(payload, "nickname");
    if (!text) return fail("Invalid nickname.");
    typed = *text;
  }
  const auto trimmed = trim(typed);
  if (has_control_characters(trimmed, Lines::one)) return fail("Nicknames cannot contain control characters.");
  const auto cut = cut_to_units(trimmed, kNicknameMaxUnits);
  const std::optional<std::string> nickname = cut.empty() ? std::nullopt : std::optional<std::string>(cut);
  const auto changed = db_.write([&](store::Transaction& tx) {
    return tx
        .exec("UPDATE friendships SET nickname = ? WHERE user_id = ? AND friend_id = ?", {nickname, caller, *friend_id})
        .changes;
  });
  if (changed == 0) return fail("That user is not your friend.");
  const json shown = json_or_null(nickname);
  return Reply{{{"nickname", shown}},
               {Push{{caller}, "friend:nicknameChanged", {{"friendId", *friend_id}, {"nickname", shown}}, true}}};
}

void bind_friends(store::Database& db, realtime::Namespace& chat, ActivityLookup activities) {
  const auto service = std::make_shared<Friendships>(db, online_in(chat), std::move(activities));
  bind_request(chat, "friend:list", [service](std::int64_t caller, const json&) { return service->list(caller); });
  bind_request(chat, "friend:requests",
               [service](std::int64_t caller, const json&) { return service->requests(caller); });
  bind_requests(chat, service,
                {
                    {"friend:request", &Friendships::request},
                    {"friend:accept", &Friendships::accept},
                    {"friend:decline", &Friendships::decline},
                    {"friend:remove", &Friendships::remove},
                    {"friend:setNickname", &Friendships::set_nickname},
                });
}

}  // namespace kavro::chat
