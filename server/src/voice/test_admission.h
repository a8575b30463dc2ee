#pragma once

#include "realtime/namespace.h"
#include "voice/sfu_signalling.h"

namespace kavro::voice {

// For browser tests only, and only when kavro-server starts with --test-admission: stands in
// for the joins of voice channels and calls, which are what admits users in a real start.
//
//   "test:admit" {callId}           admits the sender into that call     ack {ok: true} | {error}
//   "test:mute"  {userId, muted}    server-mutes or unmutes that user    ack {ok: true} | {error}
void bind_test_admission(realtime::Namespace& nsp, SfuSignalling& signalling);

}  // namespace kavro::voice
