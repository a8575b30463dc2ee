#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/request_binding.h"

namespace kavro::chat {

// Why a user's place in a call went with a change someone made, as the user is told.
enum class CallEnd {
  kicked,
  banned,
  left_server,
  server_deleted,
  channel_deleted,
  no_permission,  // a role or override change took the right to be there
  removed_from_group,
  left_group,
  group_deleted,
};

// Where the rights changed: everyone in a voice channel of a server, in one voice channel, or in
// a group's call.
struct CallScope {
  enum class Kind { server, channel, group };
  Kind kind = Kind::server;
  std::int64_t id = 0;
};

// The word of the chat areas to the calls, in the same step as a change of the rights calls rest
// on: the voice service, which listens, checks everyone in a call of the scope again and ends at
// once each session the change no longer allows, telling its user why. Who may stay in a call is
// never left to a later look. Loop thread only, like both services.
class CallRights {
 public:
  using Listener = std::function<void(const CallScope& scope, CallEnd why)>;

  void listen(Listener listener) { listener_ = std::move(listener); }
  void changed(const CallScope& scope, CallEnd why) const {
    if (listener_) listener_(scope, why);
  }

 private:
  Listener listener_;
};

// The scope a request names: the server of {serverId}, the channel of {channelId}, or the group
// sent as the bare id or as {groupId}.
std::optional<CallScope> server_scope(const nlohmann::json& payload);
std::optional<CallScope> channel_scope(const nlohmann::json& payload);
std::optional<CallScope> group_scope(const nlohmann::json& payload);

// One request that changes rights in the scope its payload names, and what a place lost to it is
// put down to.
template <class Service>
struct RightsRequest {
  const char* event;
  RequestMethod<Service> method;
  CallEnd why;
};

// As bind_requests; once a request is accepted (so its scope was checked and the change made),
// `calls` hears of it. `calls` outlives the handlers.
template <class Service>
void bind_rights_requests(realtime::Namespace& chat, const std::shared_ptr<Service>& service, CallRights& calls,
                          std::optional<CallScope> (*scope_of)(const nlohmann::json&),
                          std::initializer_list<RightsRequest<Service>> requests) {
  for (const auto& request : requests) {
    bind_request(chat, request.event,
                 [service, &calls, scope_of, request](std::int64_t caller, const nlohmann::json& payload) {
                   auto outcome = (*service.*request.method)(caller, payload);
                   if (outcome) {
                     if (const auto scope = scope_of(payload)) calls.changed(*scope, request.why);
                   }
                   return outcome;
                 });
  }
}

}  // namespace kavro::chat
