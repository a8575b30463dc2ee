#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "chat/session/session_service.h"
#include "realtime/namespace.h"

namespace kavro::chat {

// The chat socket's handshake {token, deviceId}: the token must name a live session of an
// account in good standing; the device id is remembered with the session, never checked.
realtime::Authenticator chat_handshake(SessionService& sessions);
// The voice socket's handshake {token}.
realtime::Authenticator voice_handshake(SessionService& sessions);

// A device id as the client makes it (UUID-shaped: hex digits and dashes, at most 64), in lower
// case; nothing for anything else.
std::optional<std::string> clean_device_id(const nlohmann::json& value);

}  // namespace kavro::chat
