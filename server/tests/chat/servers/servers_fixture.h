#pragma once

// A fresh database with users, and servers made through the service, for the server tests.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/permissions/permission_bits.h"
#include "chat/servers/server_access.h"
#include "chat/servers/servers.h"
#include "service/outcome.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"

namespace kavro::chat {

using testing::answer;
using testing::only_push;
using testing::pushes;
using testing::refusal;
using testing::users_of;

class ServersFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx.exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}).last_insert_id;
    });
  }

  std::int64_t create_server(std::int64_t owner, const char* name = "Guild") {
    return answer(servers_.create(owner, {{"name", name}})).at("serverId").get<std::int64_t>();
  }
  void add_member(std::int64_t server_id, std::int64_t user_id) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {server_id, user_id});
    });
  }
  // A role with `bits`, held by `holder` when given.
  std::int64_t add_role(std::int64_t server_id, std::int64_t bits, std::int64_t holder = 0) {
    return db_.db().write([&](store::Transaction& tx) {
      const auto role = tx.exec(
                              "INSERT INTO server_roles (server_id, name, permissions, position, created_at) "
                              "VALUES (?, 'role', ?, 1, 0)",
                              {server_id, bits})
                            .last_insert_id;
      if (holder != 0) {
        tx.exec("INSERT INTO server_member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)",
                {server_id, holder, role});
      }
      return role;
    });
  }
  void set_everyone(std::int64_t server_id, std::int64_t bits) {
    db_.db().write([&](store::Transaction& tx) {
      tx.exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1", {bits, server_id});
    });
  }
  std::int64_t count(store::Sql sql, store::Params params) {
    return db_.db().read([&](store::Reader& r) { return r.query_one(sql, params)->int64(0); });
  }
  json channels_of(std::int64_t caller, std::int64_t server_id) {
    return answer(servers_.channels(caller, {{"serverId", server_id}}));
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  Servers servers_{db_.db(), clock_.clock()};
  std::int64_t owner_ = add_user("owner");
  std::int64_t member_ = add_user("member");
  std::int64_t outsider_ = add_user("outsider");
};

}  // namespace kavro::chat
