#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "chat/permissions/permission_bits.h"

namespace kavro::chat {

// Who a right is asked for: a member of the server, or a bot added to it. A bot holds no roles:
// its rights are the default role's, with the channel's default-role override.
struct Subject {
  enum class Kind { member, bot };
  Kind kind = Kind::member;
  std::int64_t id = 0;

  static Subject member(std::int64_t user_id) { return {Kind::member, user_id}; }
  static Subject bot(std::int64_t bot_id) { return {Kind::bot, bot_id}; }
  bool operator==(const Subject&) const = default;
};

// A channel's allow and deny for one target. The administrator bit never comes from a channel.
struct Override {
  Mask allow = 0;
  Mask deny = 0;
};

struct ChannelOverrides {
  std::optional<Override> everyone = std::nullopt;  // on the default role
  std::map<std::int64_t, Override> roles = {};      // by role id
  std::map<std::int64_t, Override> members = {};    // by user id
};

// What decides rights in one server, as read from the store (server_grants.h), or built by hand.
struct ServerGrants {
  struct Role {
    std::int64_t position = 0;  // higher ranks higher; the default role is 0
    Mask mask = 0;
  };

  std::int64_t owner_id = 0;
  Mask everyone = 0;
  std::map<std::int64_t, Role> roles = {};                              // the custom roles, by id
  std::map<std::int64_t, std::vector<std::int64_t>> member_roles = {};  // each member read: their custom roles
  std::set<std::int64_t> bots = {};                                     // the bots read that are in the server
  std::map<std::int64_t, ChannelOverrides> channels = {};               // the channels read; others have none
};

// A subject's rights in the server, or in one channel of it.
struct Rights {
  static constexpr std::int64_t kOwnerRank = std::numeric_limits<std::int64_t>::max();

  Subject subject;
  bool in_server = false;
  bool owner = false;
  bool administrator = false;  // the owner too
  Mask mask = 0;               // every bit for the owner and administrators
  // The highest position among the subject's roles (0 with none); the owner's is above all.
  std::int64_t rank = 0;

  bool has(Mask wanted) const { return holds(mask, wanted); }
};

// The one permission function. The owner holds everything; so does a member whose roles hold the
// administrator bit. Anyone else holds the default role's mask and their roles' masks together;
// in a channel, its overrides then apply in turn: the default role's, the subject's roles'
// combined, the member's own, each taking away its deny and adding its allow. Whoever may not
// view a channel holds nothing in it. Someone not in the server holds nothing anywhere.
Rights rights(const ServerGrants& grants, Subject subject, std::optional<std::int64_t> channel_id = {});

// The hierarchy. Whether `actor` may act on the member `target` (kick, ban, server-mute, change
// their roles): nobody acts on the owner, nor on themselves this way; the owner acts on anyone
// else; anyone else only on members ranked below them, and only an administrator on an
// administrator.
bool outranks(const Rights& actor, const Rights& target);

// Whether `actor` may edit, delete, move, hand out or withdraw a role at `position`: one below
// their own highest role (the owner: any).
bool above_role(const Rights& actor, std::int64_t position);

// Whether `actor` may hand out or withdraw `bits` (through a role's mask, a role or a channel's
// override): only bits they hold themselves. `actor` holds the rights where the bits take effect.
bool may_hand_out(const Rights& actor, Mask bits);

}  // namespace kavro::chat
