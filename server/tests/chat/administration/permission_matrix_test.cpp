// Every request that needs a right, asked by a member who holds it in each way there is and by
// one who lacks it in each way there is. Each case gets a world of its own, since most requests
// change what they act on.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/administration/channel_permissions.h"
#include "chat/administration/roles.h"
#include "chat/administration/server_appearance.h"
#include "chat/messages/messages.h"
#include "chat/permissions/server_grants.h"
#include "chat/servers/discovery.h"
#include "chat/servers/invites.h"
#include "chat/servers/members.h"
#include "chat/servers/servers.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"
#include "support/test_database.h"
#include "voice/call_admission.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
namespace p = permission;

// How the caller comes by the bit a request needs, or fails to.
enum class Grant {
  none,                       // neither the default role nor their role holds it
  everyone,                   // the default role holds it
  role,                       // their role holds it
  role_denied_in_channel,     // their role holds it, the channel denies it to that role
  role_allowed_in_channel,    // nothing holds it, the channel allows it to their role
  member_denied_in_channel,   // the default role holds it, the channel denies it to them
  member_allowed_in_channel,  // nothing holds it, the channel allows it to them
  administrator,              // their role holds the administrator bit; the channel denies them
  owner,                      // they own the server; the channel denies them
};

constexpr Grant kGrants[] = {Grant::none,
                             Grant::everyone,
                             Grant::role,
                             Grant::role_denied_in_channel,
                             Grant::role_allowed_in_channel,
                             Grant::member_denied_in_channel,
                             Grant::member_allowed_in_channel,
                             Grant::administrator,
                             Grant::owner};

const char* name_of(Grant grant) {
  constexpr const char* kNames[] = {"none",
                                    "everyone",
                                    "role",
                                    "role denied in channel",
                                    "role allowed in channel",
                                    "member denied in channel",
                                    "member allowed in channel",
                                    "administrator",
                                    "owner"};
  return kNames[static_cast<int>(grant)];
}

// Whether the grant gives the bit where the request takes it: in a channel its overrides count,
// across the server they do not.
bool holds_bit(Grant grant, bool in_channel) {
  switch (grant) {
    case Grant::none:
      return false;
    case Grant::role_denied_in_channel:
    case Grant::member_denied_in_channel:
      return !in_channel;
    case Grant::role_allowed_in_channel:
    case Grant::member_allowed_in_channel:
      return in_channel;
    default:
      return true;
  }
}

// A server of `owner`, with the caller ranked above `target`; a text and a voice channel; a
// message of the target's in the text channel.
class World {
 public:
  World(Mask bit, Grant grant, bool voice) {
    server = testing::answer(servers.create(owner, {{"name", "Guild"}})).at("serverId").get<std::int64_t>();
    text_channel = channel_of_type("text");
    voice_channel = channel_of_type("voice");
    for (const auto member : {actor, target}) {
      exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {server, member});
    }
    actor_role = role("Actor", 2, actor);
    target_role = role("Target", 1, target);
    target_message =
        testing::answer(messages.send(target, ChatKind::channel, {{"channelId", text_channel}, {"content", "hello"}}))
            .at("message")
            .at("id")
            .get<std::int64_t>();

    const auto channel = voice ? voice_channel : text_channel;
    everyone(grant == Grant::everyone || grant == Grant::member_denied_in_channel ? p::everyone_default | bit
                                                                                  : p::everyone_default & ~bit);
    Mask actor_bits = 0;
    if (grant == Grant::role || grant == Grant::role_denied_in_channel) actor_bits = bit;
    if (grant == Grant::administrator) actor_bits = p::administrator;
    exec("UPDATE server_roles SET permissions = ? WHERE id = ?", {std::to_string(actor_bits), actor_role});
    switch (grant) {
      case Grant::role_denied_in_channel:
        override_for(channel, "role", actor_role, 0, bit);
        break;
      case Grant::role_allowed_in_channel:
        override_for(channel, "role", actor_role, bit, 0);
        break;
      case Grant::member_denied_in_channel:
      case Grant::administrator:
        override_for(channel, "member", actor, 0, bit);
        break;
      case Grant::member_allowed_in_channel:
        override_for(channel, "member", actor, bit, 0);
        break;
      case Grant::owner:
        override_for(channel, "member", owner, 0, bit);
        break;
      default:
        break;
    }
    caller = grant == Grant::owner ? owner : actor;
  }

  std::int64_t exec(store::Sql sql, store::Params params) {
    return db.db().write([&](store::Transaction& tx) { return tx.exec(sql, params).last_insert_id; });
  }
  void everyone(Mask bits) {
    exec("UPDATE server_roles SET permissions = ? WHERE server_id = ? AND is_everyone = 1",
         {std::to_string(bits), server});
  }
  void override_for(std::int64_t channel, const char* type, std::int64_t target_id, Mask allow, Mask deny) {
    exec("INSERT INTO channel_overrides (channel_id, target_type, target_id, allow, deny) VALUES (?, ?, ?, ?, ?)",
         {channel, type, target_id, std::to_string(allow), std::to_string(deny)});
  }
  std::int64_t user(const char* name) { return exec("INSERT INTO users (username, created_at) VALUES (?, 0)", {name}); }
  std::int64_t role(const char* name, std::int64_t position, std::int64_t holder) {
    const auto id =
        exec("INSERT INTO server_roles (server_id, name, permissions, position, created_at) VALUES (?, ?, '0', ?, 0)",
             {server, name, position});
    exec("INSERT INTO server_member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)", {server, holder, id});
    return id;
  }
  std::int64_t channel_of_type(const char* type) {
    return db.db().read([&](store::Reader& r) {
      return r.query_one("SELECT id FROM channels WHERE server_id = ? AND type = ?", {server, type})->int64(0);
    });
  }
  std::int64_t upload(std::int64_t uploader) {
    return exec(
        "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
        " VALUES (?, 'image/png', 1, 'p', 'stored' || ?, 0)",
        {uploader, uploader});
  }
  std::int64_t category() {
    return db.db().read([&](store::Reader& r) {
      return r.query_one("SELECT id FROM channel_categories WHERE server_id = ? ORDER BY id", {server})->int64(0);
    });
  }
  json in_server(json payload) const {
    payload["serverId"] = server;
    return payload;
  }
  bool sees_in_list(std::int64_t channel) {
    const auto listed = servers.channels(caller, {{"serverId", server}});
    if (!listed) return false;
    for (const auto& c : listed->answer.at("channels")) {
      if (c.at("id") == channel) return true;
    }
    return false;
  }

  testing::TestDatabase db;
  testing::ManualClock clock;
  Servers servers{db.db(), clock.clock()};
  ServerMembers members{db.db(), [](std::int64_t) { return false; },
                        [](std::int64_t) { return nlohmann::json::array(); }, clock.clock()};
  Invites invites{db.db(), [](std::int64_t) { return false; }, clock.clock()};
  ServerRoles roles{db.db(), clock.clock()};
  ChannelPermissions channel_permissions{db.db(), clock.clock()};
  ServerAppearance appearance{db.db(), clock.clock()};
  Messages messages{db.db(), clock.clock()};
  Discovery discovery{db.db(), [](std::int64_t) { return false; }, clock.clock()};

  std::int64_t owner = user("owner");
  std::int64_t actor = user("actor");
  std::int64_t target = user("target");
  std::int64_t server = 0;
  std::int64_t text_channel = 0;
  std::int64_t voice_channel = 0;
  std::int64_t actor_role = 0;
  std::int64_t target_role = 0;
  std::int64_t target_message = 0;
  std::int64_t caller = 0;
};

struct Request {
  const char* name;
  Mask bit;
  bool in_channel;  // the right is taken in a channel, with its overrides
  bool voice;       // that channel is the voice one
  std::function<bool(World&)> accepted;
};

bool ok(const Outcome& outcome) { return static_cast<bool>(outcome); }

const Request kRequests[] = {
    {"server:update", p::manage_server, false, false,
     [](World& w) {
       return ok(w.servers.update(w.caller, w.in_server({{"name", "Renamed"}})));
     }},
    {"server:updateIcon", p::manage_server, false, false,
     [](World& w) {
       return ok(w.appearance.set_icon(w.caller, w.in_server({{"mediaId", w.upload(w.caller)}})));
     }},
    {"server:updateBanner", p::manage_server, false, false,
     [](World& w) {
       return ok(w.appearance.set_banner(w.caller, w.in_server({{"mediaId", w.upload(w.caller)}})));
     }},
    {"server:deleteBanner", p::manage_server, false, false,
     [](World& w) { return ok(w.appearance.remove_banner(w.caller, w.in_server({}))); }},
    {"channel:create", p::manage_channels, false, false,
     [](World& w) {
       return ok(w.servers.create_channel(w.caller, w.in_server({{"name", "new"}})));
     }},
    {"category:create", p::manage_channels, false, false,
     [](World& w) {
       return ok(w.servers.create_category(w.caller, w.in_server({{"name", "new"}})));
     }},
    {"category:rename", p::manage_channels, false, false,
     [](World& w) {
       return ok(w.servers.rename_category(w.caller, w.in_server({{"categoryId", w.category()}, {"name", "renamed"}})));
     }},
    {"category:delete", p::manage_channels, false, false,
     [](World& w) {
       return ok(w.servers.delete_category(w.caller, w.in_server({{"categoryId", w.category()}})));
     }},
    {"server:kick", p::kick_members, false, false,
     [](World& w) {
       return ok(w.members.kick(w.caller, w.in_server({{"targetUserId", w.target}})));
     }},
    {"server:ban", p::ban_members, false, false,
     [](World& w) {
       return ok(w.members.ban(w.caller, w.in_server({{"targetUserId", w.target}})));
     }},
    {"server:unban", p::ban_members, false, false,
     [](World& w) {
       const auto banned = w.user("banned");
       w.exec("INSERT INTO server_bans (server_id, user_id, created_at) VALUES (?, ?, 0)", {w.server, banned});
       return ok(w.members.unban(w.caller, w.in_server({{"targetUserId", banned}})));
     }},
    {"invite:create", p::create_invite, false, false,
     [](World& w) { return ok(w.invites.create(w.caller, w.in_server({}))); }},
    {"invite:latest", p::create_invite, false, false,
     [](World& w) { return ok(w.invites.latest(w.caller, w.in_server({}))); }},
    {"server:role:create", p::manage_roles, false, false,
     [](World& w) {
       return ok(w.roles.create(w.caller, w.in_server({{"name", "new"}})));
     }},
    {"server:role:update", p::manage_roles, false, false,
     [](World& w) {
       return ok(w.roles.update(w.caller, w.in_server({{"roleId", w.target_role}, {"name", "x"}})));
     }},
    {"server:role:delete", p::manage_roles, false, false,
     [](World& w) {
       return ok(w.roles.remove(w.caller, w.in_server({{"roleId", w.target_role}})));
     }},
    {"server:role:reorder", p::manage_roles, false, false,
     [](World& w) {
       return ok(w.roles.reorder(w.caller, w.in_server({{"roleIds", {w.target_role, w.actor_role}}})));
     }},
    {"server:member:role:add", p::manage_roles, false, false,
     [](World& w) {
       w.exec("DELETE FROM server_member_roles WHERE role_id = ?", {w.target_role});
       return ok(w.roles.add_to_member(w.caller, w.in_server({{"targetUserId", w.target}, {"roleId", w.target_role}})));
     }},
    {"server:member:role:remove", p::manage_roles, false, false,
     [](World& w) {
       return ok(
           w.roles.remove_from_member(w.caller, w.in_server({{"targetUserId", w.target}, {"roleId", w.target_role}})));
     }},
    {"channel:update", p::manage_channels, true, false,
     [](World& w) {
       return ok(w.servers.update_channel(w.caller, w.in_server({{"channelId", w.text_channel}, {"topic", "t"}})));
     }},
    {"channel:delete", p::manage_channels, true, false,
     [](World& w) {
       return ok(w.servers.delete_channel(w.caller, w.in_server({{"channelId", w.text_channel}})));
     }},
    {"channels:list, the channel in it", p::view_channel, true, false,
     [](World& w) { return w.sees_in_list(w.text_channel); }},
    {"channel:messages:history", p::read_message_history, true, false,
     [](World& w) {
       return ok(w.messages.history(w.caller, ChatKind::channel, {{"channelId", w.text_channel}}));
     }},
    {"channel:message:send", p::send_messages, true, false,
     [](World& w) {
       return ok(w.messages.send(w.caller, ChatKind::channel, {{"channelId", w.text_channel}, {"content", "hi"}}));
     }},
    {"channel:message:delete, another's", p::manage_messages, true, false,
     [](World& w) {
       return ok(w.messages.remove(w.caller, MessageFamily::channels, {{"messageId", w.target_message}}));
     }},
    {"channel:permissions:list, by Manage Roles", p::manage_roles, true, false,
     [](World& w) {
       return ok(w.channel_permissions.list(w.caller, {{"channelId", w.text_channel}}));
     }},
    {"channel:permission:set, by Manage Permissions", p::manage_channel_permissions, true, false,
     [](World& w) {
       return ok(w.channel_permissions.set(w.caller, w.in_server({{"channelId", w.text_channel},
                                                                  {"targetType", "member"},
                                                                  {"targetId", w.target},
                                                                  {"allow", "0"},
                                                                  {"deny", std::to_string(p::send_messages)}})));
     }},
    {"channel:permissions:list, by Manage Permissions", p::manage_channel_permissions, true, false,
     [](World& w) {
       return ok(w.channel_permissions.list(w.caller, {{"channelId", w.text_channel}}));
     }},
    {"channel:permission:set, by Manage Roles", p::manage_roles, true, false,
     [](World& w) {
       return ok(w.channel_permissions.set(w.caller, w.in_server({{"channelId", w.text_channel},
                                                                  {"targetType", "role"},
                                                                  {"targetId", w.target_role},
                                                                  {"allow", "0"},
                                                                  {"deny", std::to_string(p::send_messages)}})));
     }},
    {"channel:permission:delete", p::manage_channel_permissions, true, false,
     [](World& w) {
       w.override_for(w.text_channel, "member", w.target, 0, p::send_messages);
       return ok(w.channel_permissions.remove(
           w.caller, w.in_server({{"channelId", w.text_channel}, {"targetType", "member"}, {"targetId", w.target}})));
     }},
    {"voice:join", p::connect, true, true,
     [](World& w) {
       return w.db.db().read([&](store::Reader& r) {
         return static_cast<bool>(voice::admit_to_voice_channel(r, w.caller, w.server, w.voice_channel, 0));
       });
     }},
    {"speaking in a voice channel", p::speak, true, true,
     [](World& w) {
       return w.db.db().read([&](store::Reader& r) {
         const auto entry = voice::admit_to_voice_channel(r, w.caller, w.server, w.voice_channel, 0);
         return entry && entry->may_speak;
       });
     }},
};

TEST(PermissionMatrix, EveryRequestTakesItsBitFromTheOneRuleWhereverItComesFrom) {
  for (const auto& request : kRequests) {
    for (const auto grant : kGrants) {
      SCOPED_TRACE(std::string(request.name) + ", " + name_of(grant));
      World world(request.bit, grant, request.voice);
      EXPECT_EQ(request.accepted(world), holds_bit(grant, request.in_channel));
    }
  }
}

}  // namespace
}  // namespace kavro::chat

namespace kavro::chat {
namespace {

// The caller ranks above the target and below an administrator; the owner is above everyone.
TEST(PermissionMatrix, RequestsThatActOnSomeoneKeepToTheHierarchy) {
  constexpr Mask kModerator = p::kick_members | p::ban_members | p::manage_roles | p::manage_channel_permissions;
  World w(kModerator, Grant::role, false);
  const auto admin = w.user("admin");
  w.exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0)", {w.server, admin});
  const auto admin_role = w.role("Admin", 3, admin);
  w.exec("UPDATE server_roles SET permissions = '1' WHERE id = ?", {admin_role});

  const std::function<Outcome(std::int64_t)> acts[] = {
      [&](std::int64_t on) {
        return w.members.kick(w.caller, w.in_server({{"targetUserId", on}}));
      },
      [&](std::int64_t on) {
        return w.members.ban(w.caller, w.in_server({{"targetUserId", on}}));
      },
      [&](std::int64_t on) {
        return w.roles.add_to_member(w.caller, w.in_server({{"targetUserId", on}, {"roleId", w.target_role}}));
      },
      [&](std::int64_t on) {
        return w.channel_permissions.set(w.caller, w.in_server({{"channelId", w.text_channel},
                                                                {"targetType", "member"},
                                                                {"targetId", on},
                                                                {"allow", "0"},
                                                                {"deny", std::to_string(p::send_messages)}}));
      },
  };
  for (std::size_t i = 0; i < std::size(acts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(acts[i](admin)) << "a moderator on an administrator";
    EXPECT_FALSE(acts[i](w.owner)) << "anyone on the owner";
  }
  EXPECT_FALSE(w.roles.add_to_member(w.caller, w.in_server({{"targetUserId", w.target}, {"roleId", admin_role}})))
      << "a role above their own";
  EXPECT_FALSE(w.roles.add_to_member(w.caller, w.in_server({{"targetUserId", w.target}, {"roleId", w.actor_role}})))
      << "their own role";
  EXPECT_FALSE(w.roles.update(w.caller, w.in_server({{"roleId", admin_role}, {"permissions", "0"}})));
  // Below them the same requests go through, the removal last.
  for (const std::size_t i : {2u, 3u, 0u}) EXPECT_TRUE(acts[i](w.target)) << i;
}

}  // namespace
}  // namespace kavro::chat

namespace kavro::chat {
namespace {

// What only the owner may do, no bit gives: not even the administrator bit, nor Manage Server.
TEST(PermissionMatrix, OwnerOnlyRequestsTakeNoBitAtAll) {
  const std::pair<const char*, std::function<Outcome(World&)>> kOwnerOnly[] = {
      {"server:get-discovery", [](World& w) { return w.discovery.settings(w.caller, w.in_server({})); }},
      {"server:update-discovery",
       [](World& w) {
         return w.discovery.update_settings(w.caller, w.in_server({{"isPublic", true}}));
       }},
      {"invite:vanity:set",
       [](World& w) {
         return w.invites.set_vanity(w.caller, w.in_server({{"code", "guild42"}}));
       }},
      {"invite:vanity:clear", [](World& w) { return w.invites.clear_vanity(w.caller, w.in_server({})); }},
      {"server:delete", [](World& w) { return w.servers.remove(w.caller, w.in_server({})); }},
  };
  for (const auto& [name, request] : kOwnerOnly) {
    for (const auto grant : {Grant::role, Grant::administrator, Grant::owner}) {
      SCOPED_TRACE(std::string(name) + ", " + name_of(grant));
      World world(p::manage_server, grant, false);
      EXPECT_EQ(static_cast<bool>(request(world)), grant == Grant::owner);
    }
  }
}

}  // namespace
}  // namespace kavro::chat
