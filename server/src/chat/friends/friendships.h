#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/common/user_cards.h"
#include "realtime/namespace.h"
#include "service/outcome.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// The friends of `user_id`.
std::vector<std::int64_t> friend_ids(store::Reader& reader, std::int64_t user_id);

// Whether `a` and `b` are friends.
bool are_friends(store::Reader& reader, std::int64_t a, std::int64_t b);

// Whether `recipient` takes direct messages, and typing notices, from `sender`: from anyone unless
// their settings say friends only.
bool accepts_direct_messages(store::Reader& reader, std::int64_t recipient, std::int64_t sender);

// The users with whom `user_id` has a pending request, sent or received.
std::vector<std::int64_t> request_counterparts(store::Reader& reader, std::int64_t user_id);

// Friend requests and friendships. The caller is always the signed-in user of the socket; every
// payload comes straight from the network and is checked here. A nickname is its owner's alone:
// it is never part of what another user receives.
class Friendships {
 public:
  Friendships(store::Database& db, OnlineCheck connected, ActivityLookup activities,
              base::Clock clock = base::system_clock_ms);

  Outcome list(std::int64_t caller);
  Outcome requests(std::int64_t caller);
  // The payload is the other user's username (or numeric id) as a bare string. Each try counts
  // towards the sender's limit, found or not, so names cannot be probed quickly either.
  Outcome request(std::int64_t caller, const nlohmann::json& payload);
  // The payloads of these three are the other user's id alone.
  Outcome accept(std::int64_t caller, const nlohmann::json& payload);
  Outcome decline(std::int64_t caller, const nlohmann::json& payload);
  Outcome remove(std::int64_t caller, const nlohmann::json& payload);
  Outcome set_nickname(std::int64_t caller, const nlohmann::json& payload);

 private:
  Outcome befriend(store::Transaction& tx, std::int64_t caller, std::int64_t requester);
  nlohmann::json friend_row(const store::Row& row);

  store::Database& db_;
  OnlineCheck connected_;
  ActivityLookup activities_;
  base::Clock clock_;
  UserLimiter request_limit_;
};

// Answers the friend requests on the chat namespace; friend rows carry what `activities` shows.
// `db` and `chat` outlive its handlers.
void bind_friends(store::Database& db, realtime::Namespace& chat, ActivityLookup activities);

}  // namespace kavro::chat
