#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/permissions/rights.h"
#include "store/database.h"

namespace kavro::chat {

// Reading a server's grants from the store, and the questions every area asks of them. Every
// right a request needs is decided here, through `rights`.

// Which part of a server's grants to read: its owner and roles always; the roles of one or two
// members or of every member, or instead whether one bot was added; the overrides of no channel,
// one, or every one.
struct GrantScope {
  enum class Channels { none, one, all };

  std::optional<std::int64_t> member = std::nullopt;         // nothing: every member
  std::optional<std::int64_t> second_member = std::nullopt;  // with `member`: one more
  std::optional<std::int64_t> bot = std::nullopt;            // a bot: it alone, and no member
  Channels channels = Channels::none;
  std::int64_t channel_id = 0;  // with Channels::one
};

// Nothing for a server that does not exist.
std::optional<ServerGrants> read_grants(store::Reader& reader, std::int64_t server_id, const GrantScope& scope);

// The rights of `subject` in the server, or in its channel `channel_id` (a channel of another
// server, or none at all, grants nothing).
Rights rights_of(store::Reader& reader, std::int64_t server_id, Subject subject,
                 std::optional<std::int64_t> channel_id = std::nullopt);

// The same for a channel named by its id alone.
Rights channel_rights(store::Reader& reader, std::int64_t channel_id, Subject subject);

// The server-wide rights of two members, read together to weigh one against the other.
struct RightsPair {
  Rights actor;
  Rights target;
};

// Nothing for a server that does not exist.
std::optional<RightsPair> rights_of_pair(store::Reader& reader, std::int64_t server_id, std::int64_t actor,
                                         std::int64_t target);

// Whether the user may view the channel.
bool can_view_channel(store::Reader& reader, std::int64_t user_id, std::int64_t channel_id);

// The members who may view the channel, ascending; empty for an unknown channel.
std::vector<std::int64_t> channel_viewers(store::Reader& reader, std::int64_t channel_id);

// The same from grants read with that channel's overrides and every member.
std::vector<std::int64_t> channel_viewers(const ServerGrants& grants, std::int64_t channel_id);

// Every channel of the server, each with the members who may view it, ascending.
std::map<std::int64_t, std::vector<std::int64_t>> channel_sight(store::Reader& reader, std::int64_t server_id);

// A member's server-wide mask as their server row carries it: "-1" for the owner and
// administrators, else the decimal text of their bits; "0" outside the server.
std::string permission_bits_text(const Rights& rights);

}  // namespace kavro::chat
