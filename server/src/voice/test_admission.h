#pragma once

#include "realtime/namespace.h"
#include "voice/voice_service.h"

namespace kavro::voice {

// For browser tests only, and only when kavro-server starts with --test-admission: stands in for
// an administrator's server mute, which the voice service can set but no client request asks for
// yet.
//
//   "test:mute" {serverId, userId, muted}    server-mutes or unmutes that member    ack {} | {error}
void bind_test_admission(realtime::Namespace& nsp, VoiceService& voice);

}  // namespace kavro::voice
