#include "chat/servers/invites.h"

#include <sodium.h>

#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "chat/permissions/acting.h"
#include "chat/servers/server_access.h"
#include "security/crypto_init.h"
#include "service/payload.h"
#include "service/rate_limit.h"
#include "service/request_binding.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kGeneratedLength = 12;
constexpr double kMaxExpiryDays = 365;
constexpr std::int64_t kMaxUses = 1000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr const char* kInvalidInvite = "Invite link is invalid or expired.";

std::string random_invite_code() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  security::init_crypto();
  std::string code(kGeneratedLength, ' ');
  for (auto& c : code) c = kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return code;
}

// The server a code leads to, and whether it may still be used: a generated invite until it
// expires or is used up, a custom code while it is set.
struct Resolved {
  std::int64_t server_id = 0;
  std::optional<std::string> invite;  // the stored generated code; nothing for a custom one
  bool usable = false;
};

std::optional<Resolved> resolve(store::Reader& r, const std::string& code, std::int64_t now) {
  if (!invite_code_form(code)) return std::nullopt;
  if (const auto row = r.query_one(
          "SELECT server_id, code, (expires_at IS NULL OR expires_at > ?) AND (max_uses = 0 OR uses < max_uses) "
          "FROM server_invites WHERE code = ?",
          {now, code})) {
    return Resolved{row->int64(0), row->text(1), row->int64(2) != 0};
  }
  if (const auto row = r.query_one("SELECT id FROM servers WHERE vanity_code = ?", {code})) {
    return Resolved{row->int64(0), std::nullopt, true};
  }
  return std::nullopt;
}

// Whether a code is in use as a generated invite or as another server's custom code.
bool code_taken(store::Reader& r, const std::string& code, std::int64_t own_server) {
  return r.query_one("SELECT 1 FROM server_invites WHERE code = ?", {code}) ||
         r.query_one("SELECT 1 FROM servers WHERE vanity_code = ? AND id != ?", {code, own_server});
}

// The server named by `serverId` when the caller is a member holding `wanted` there (0: the
// owner only).
Checked<std::int64_t> server_for(store::Reader& r, std::int64_t caller, const json& payload, Mask wanted,
                                 const char* refusal) {
  const auto acting = acting_in_server(r, caller, payload, wanted, refusal);
  if (!acting) return acting.failure();
  if (wanted == 0 && !acting->actor.owner) return fail(refusal);
  return acting->server_id;
}

constexpr const char* kOwnerOnly = "Only the owner can change the custom invite URL.";

json invite_json(const store::Row& row) {
  const auto expires = row.optional_int64(1);
  return json{
      {"code", row.text(0)}, {"expiresAt", optional_time(expires)}, {"maxUses", row.int64(2)}, {"uses", row.int64(3)}};
}

Push vanity_push(store::Reader& r, std::int64_t server_id, const std::optional<std::string>& code) {
  return Push{server_member_ids(r, server_id),
              "server:vanity:updated",
              {{"serverId", server_id}, {"vanityCode", json_or_null(code)}}};
}

}  // namespace

bool invite_code_form(std::string_view code) {
  if (code.size() < 3 || code.size() > 20) return false;
  for (const char c : code) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

Invites::Invites(store::Database& db, OnlineCheck online, base::Clock clock, InviteLimits limits)
    : db_(db),
      online_(std::move(online)),
      clock_(clock),
      lookups_(limits.lookups, limits.window_ms, clock),
      joins_(limits.joins, limits.window_ms, clock),
      creates_(limits.creates, limits.window_ms, std::move(clock)) {}

Outcome Invites::preview(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  if (auto refusal = rate_limited(lookups_, caller, "Too many invite lookups. Try again in a moment.")) return *refusal;
  const auto* given = string_field(payload, "code");
  const std::string code(given ? trim(*given) : std::string_view());
  const auto now = clock_();
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto found = resolve(r, code, now);
    if (!found || !found->usable) return Reply{{{"preview", nullptr}}, {}};
    const auto server = r.query_one("SELECT name, icon_url FROM servers WHERE id = ?", {found->server_id});
    if (!server) return Reply{{{"preview", nullptr}}, {}};
    std::int64_t members = 0;
    std::int64_t online = 0;
    for (const auto& row : r.query(
             "SELECT m.user_id, u.status FROM server_members m JOIN users u ON u.id = m.user_id WHERE m.server_id = ?",
             {found->server_id})) {
      ++members;
      if (shown_online(row.text(1), row.int64(0), online_)) ++online;
    }
    return Reply{{{"preview",
                   {{"serverId", found->server_id},
                    {"serverName", server->text(0)},
                    {"serverIconUrl", server->optional_text(1).value_or("")},
                    {"memberCount", members},
                    {"onlineCount", online},
                    {"isMember", is_member(r, found->server_id, caller)}}}},
                 {}};
  });
}

Outcome Invites::latest(std::int64_t caller, const json& payload) {
  const auto now = clock_();
  return db_.read([&](store::Reader& r) -> Outcome {
    const auto server =
        server_for(r, caller, payload, permission::create_invite, "You don't have permission to create invites.");
    if (!server) return server.failure();
    const auto row = r.query_one(
        "SELECT code, expires_at, max_uses, uses FROM server_invites WHERE server_id = ? "
        "AND (expires_at IS NULL OR expires_at > ?) AND (max_uses = 0 OR uses < max_uses) "
        "ORDER BY created_at DESC, rowid DESC LIMIT 1",
        {*server, now});
    return Reply{{{"invite", row ? invite_json(*row) : json(nullptr)}}, {}};
  });
}

Outcome Invites::create(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  double days = 1;
  if (present(payload, "expiresInDays")) {
    const auto& given = payload.at("expiresInDays");
    if (!given.is_number() || !std::isfinite(given.get<double>()) || given.get<double>() < 0 ||
        given.get<double>() > kMaxExpiryDays) {
      return fail("Invites expire within 365 days, or never.");
    }
    days = given.get<double>();
  }
  std::int64_t max_uses = 0;
  if (present(payload, "maxUses")) {
    const auto& given = payload.at("maxUses");
    if (!given.is_number_integer() || given.get<std::int64_t>() < 0 || given.get<std::int64_t>() > kMaxUses) {
      return fail("An invite allows 1 to 1000 uses, or no limit.");
    }
    max_uses = given.get<std::int64_t>();
  }
  const auto now = clock_();
  const auto expires = days > 0 ? std::optional<std::int64_t>(now + std::llround(days * kDayMs)) : std::nullopt;
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server =
        server_for(tx, caller, payload, permission::create_invite, "You don't have permission to create invites.");
    if (!server) return server.failure();
    if (auto refusal = rate_limited(creates_, caller, "You're creating invites too fast.")) return *refusal;
    std::string code = random_invite_code();
    while (code_taken(tx, code, 0)) code = random_invite_code();
    tx.exec(
        "INSERT INTO server_invites (code, server_id, creator_id, max_uses, expires_at, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {code, *server, caller, max_uses, expires ? store::Value(*expires) : store::Value(nullptr), now});
    return Reply{{{"code", code}, {"expiresAt", optional_time(expires)}, {"maxUses", max_uses}}, {}};
  });
}

Outcome Invites::check(std::int64_t caller, const json& payload) {
  if (!payload.is_object()) return fail("Invalid request.");
  // An availability answer tells whether a code exists, so it counts as a lookup.
  if (auto refusal = rate_limited(lookups_, caller, "Too many checks. Try again in a moment.")) return *refusal;
  const auto* given = string_field(payload, "code");
  const std::string code(given ? trim(*given) : std::string_view());
  return db_.read([&](store::Reader& r) -> Outcome {
    std::int64_t own_server = 0;
    if (present(payload, "serverId")) {
      const auto server = server_for(r, caller, payload, 0, kOwnerOnly);
      if (!server) return server.failure();
      own_server = *server;
    }
    if (!invite_code_form(code)) return Reply{{{"available", false}, {"reason", "Invalid format"}, {"code", code}}, {}};
    if (code_taken(r, code, own_server)) {
      return Reply{{{"available", false}, {"reason", "This code is taken"}, {"code", code}}, {}};
    }
    return Reply{{{"available", true}, {"reason", nullptr}, {"code", code}}, {}};
  });
}

Outcome Invites::set_vanity(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = server_for(tx, caller, payload, 0, kOwnerOnly);
    if (!server) return server.failure();
    const auto server_id = *server;
    const auto* given = string_field(payload, "code");
    const std::string code(given ? trim(*given) : std::string_view());
    if (!invite_code_form(code)) return fail("Use 3 to 20 Latin letters and digits.");
    if (code_taken(tx, code, server_id)) return fail("This code is taken");
    tx.exec("UPDATE servers SET vanity_code = ? WHERE id = ?", {code, server_id});
    return Reply{{{"success", true}, {"code", code}}, {vanity_push(tx, server_id, code)}};
  });
}

Outcome Invites::clear_vanity(std::int64_t caller, const json& payload) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto server = server_for(tx, caller, payload, 0, kOwnerOnly);
    if (!server) return server.failure();
    const auto server_id = *server;
    tx.exec("UPDATE servers SET vanity_code = NULL WHERE id = ?", {server_id});
    return Reply{{{"success", true}}, {vanity_push(tx, server_id, std::nullopt)}};
  });
}

Outcome Invites::join(std::int64_t caller, const json& payload) {
  const std::string* given =
      payload.is_string() ? payload.get_ptr<const std::string*>() : string_field(payload, "code");
  if (!given) return fail(kInvalidInvite);
  if (auto refusal = rate_limited(joins_, caller, "Too many join attempts. Try again in a moment.")) return *refusal;
  const std::string code(trim(*given));
  const auto now = clock_();
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto found = resolve(tx, code, now);
    if (!found) return fail(kInvalidInvite);
    // A member pressing join again (a stale invite card) just gets the server back.
    if (!found->usable && !is_member(tx, found->server_id, caller)) return fail(kInvalidInvite);
    auto admission = admit_member(tx, found->server_id, caller, now, online_);
    if (admission.joined && found->invite) {
      tx.exec("UPDATE server_invites SET uses = uses + 1 WHERE code = ?", {*found->invite});
    }
    return std::move(admission.outcome);
  });
}

std::shared_ptr<Invites> bind_invites(store::Database& db, realtime::Namespace& chat) {
  auto service = std::make_shared<Invites>(db, online_in(chat));
  bind_requests(chat, service,
                {
                    {"invite:preview", &Invites::preview},
                    {"invite:latest", &Invites::latest},
                    {"invite:create", &Invites::create},
                    {"invite:check", &Invites::check},
                    {"invite:vanity:set", &Invites::set_vanity},
                    {"invite:vanity:clear", &Invites::clear_vanity},
                    {"server:join", &Invites::join},
                });
  return service;
}

}  // namespace kavro::chat
