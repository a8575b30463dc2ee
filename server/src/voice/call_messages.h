#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/common/call_rights.h"
#include "service/outcome.h"
#include "voice/call_sessions.h"

namespace kavro::voice {

// What the voice service's rulebooks (voice channels and group calls, one-to-one calls) read
// from their requests alike, and the pushes they address alike.

// A bool field; nothing when it is missing or of another type.
std::optional<bool> flag(const nlohmann::json& payload, const char* field);

inline chat::Push to_user(std::int64_t user, std::string event, nlohmann::json payload = nlohmann::json::object()) {
  return chat::Push{{user}, std::move(event), std::move(payload)};
}

// To the socket that made the request alone.
inline chat::Push to_requester(std::string event, nlohmann::json payload) {
  return chat::Push{{}, std::move(event), std::move(payload), false, true};
}

// The caller's {muted, deafened} taken into their place in a call of `kind`: that call; nothing
// when the payload is malformed, the caller is in no call of that kind, or nothing changed.
std::optional<CallRef> take_media_state(CallSessions& sessions, std::int64_t caller, CallKind kind,
                                        const nlohmann::json& payload);
// The same for {sharing}.
std::optional<CallRef> take_screen_share(CallSessions& sessions, std::int64_t caller, CallKind kind,
                                         const nlohmann::json& payload);

// The reason "voice:session-ended" gives for a place a change of rights took.
const char* reason_of(chat::CallEnd why);

// "voice:session-ended" {kind, the session as the client names it, reason} to `user`, whose
// session in `call` (with `peer`, in a one-to-one call) the service ended.
chat::Push session_ended(std::int64_t user, const CallRef& call, std::int64_t peer, const char* reason);

}  // namespace kavro::voice
