#pragma once

// Users, servers, roles, channels and groups made straight in a fresh database, for the tests of
// the areas that build on them (channel messages, typing).

#include <cstdint>
#include <initializer_list>
#include <string>

#include "chat/permissions/permission_bits.h"
#include "chat/servers/server_access.h"
#include "support/test_database.h"

namespace kavro::testing {

class ChatWorld {
 public:
  store::Database& db() { return db_.db(); }

  std::int64_t user(const std::string& name) {
    return exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name});
  }

  // A server of `owner` whose default role grants `everyone` to every member.
  std::int64_t server(std::int64_t owner, std::int64_t everyone = chat::permission::everyone_default) {
    const auto id = exec("INSERT INTO servers (name, owner_id, created_at) VALUES ('s', ?, 0)", {owner});
    exec(
        "INSERT INTO server_roles (server_id, name, permissions, is_everyone, created_at)"
        " VALUES (?, '@everyone', ?, 1, 0)",
        {id, everyone});
    join(id, owner);
    return id;
  }
  void join(std::int64_t server, std::int64_t user) {
    exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {server, user});
  }
  void leave(std::int64_t server, std::int64_t user) {
    exec("DELETE FROM server_members WHERE server_id = ? AND user_id = ?", {server, user});
  }
  // Gives `user` (a member) a new role granting `permissions`, at `position` among the roles.
  void grant(std::int64_t server, std::int64_t user, std::int64_t permissions, std::int64_t position = 1) {
    const auto role =
        exec("INSERT INTO server_roles (server_id, name, permissions, position, created_at) VALUES (?, 'r', ?, ?, 0)",
             {server, permissions, position});
    exec("INSERT INTO server_member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)", {server, user, role});
  }
  // The id of the server's default role, for the overrides a channel holds for it.
  std::int64_t everyone_role(std::int64_t server) {
    return db_.db().read([&](store::Reader& r) {
      return r.query_one("SELECT id FROM server_roles WHERE server_id = ? AND is_everyone = 1", {server})->int64(0);
    });
  }
  // What the channel allows and denies a role or a member.
  void override_for(std::int64_t channel, const char* type, std::int64_t target, std::int64_t allow,
                    std::int64_t deny) {
    exec("INSERT INTO channel_overrides (channel_id, target_type, target_id, allow, deny) VALUES (?, ?, ?, ?, ?)",
         {channel, std::string(type), target, std::to_string(allow), std::to_string(deny)});
  }
  std::int64_t channel(std::int64_t server, const char* type = "text", std::int64_t slowmode_seconds = 0) {
    return exec("INSERT INTO channels (server_id, type, name, slowmode_seconds, created_at) VALUES (?, ?, 'c', ?, 0)",
                {server, std::string(type), slowmode_seconds});
  }

  std::int64_t group(std::int64_t creator, std::initializer_list<std::int64_t> others) {
    const auto id = exec("INSERT INTO chat_groups (name, creator_id, created_at) VALUES ('g', ?, 0)", {creator});
    exec("INSERT INTO group_members (group_id, user_id, joined_at) VALUES (?, ?, 0)", {id, creator});
    for (const auto other : others) {
      exec("INSERT INTO group_members (group_id, user_id, joined_at) VALUES (?, ?, 1)", {id, other});
    }
    return id;
  }

  std::int64_t exec(store::Sql sql, store::Params params) {
    return db_.db().write([&](store::Transaction& tx) { return tx.exec(sql, params).last_insert_id; });
  }

 private:
  TestDatabase db_;
};

}  // namespace kavro::testing
