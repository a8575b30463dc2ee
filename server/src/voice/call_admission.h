#pragma once

#include <cstdint>
#include <string>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::voice {

// Who may enter which call: the one place that decides it, for every kind of call. The
// forwarding unit carries media only for a session these admitted, so nobody hears or reaches
// a call they may not be in.

struct VoiceChannelEntry {
  std::int64_t server_id = 0;
  std::int64_t channel_id = 0;
  std::string name;
  std::int64_t user_limit = 0;  // 0: no limit
  bool may_connect = false;
  bool may_speak = false;  // without it the unit forwards none of the user's audio
};

// Whether `user` may see the voice channel: a member of its server who may view it. A missing
// channel, a text channel, one of another server and one the user may not see read the same.
chat::Checked<VoiceChannelEntry> visible_voice_channel(store::Reader& reader, std::int64_t user, std::int64_t server_id,
                                                       std::int64_t channel_id);

// Whether `user` may be in the voice channel: visible to them, and they may connect there.
chat::Checked<VoiceChannelEntry> voice_channel_seat(store::Reader& reader, std::int64_t user, std::int64_t server_id,
                                                    std::int64_t channel_id);

// Whether `user` may join the voice channel now that `occupants` others are in it: they may be
// in it, and it is not full.
chat::Checked<VoiceChannelEntry> admit_to_voice_channel(store::Reader& reader, std::int64_t user,
                                                        std::int64_t server_id, std::int64_t channel_id,
                                                        std::size_t occupants);

// Whether `user` may be in the group's call: one of its members.
chat::Checked<std::int64_t> admit_to_group_call(store::Reader& reader, std::int64_t user, std::int64_t group_id);

}  // namespace kavro::voice
