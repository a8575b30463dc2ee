#include "voice/call_admission.h"

#include "chat/conversations/group_membership.h"
#include "chat/permissions/server_grants.h"

namespace kavro::voice {

chat::Checked<VoiceChannelEntry> visible_voice_channel(store::Reader& reader, std::int64_t user, std::int64_t server_id,
                                                       std::int64_t channel_id) {
  const auto row =
      reader.query_one("SELECT server_id, type, name, user_limit FROM channels WHERE id = ?", {channel_id});
  if (!row || row->int64(0) != server_id || row->text(1) != "voice") return chat::fail("Voice channel not found.");
  const auto rights = chat::rights_of(reader, server_id, chat::Subject::member(user), channel_id);
  if (!rights.has(chat::permission::view_channel)) return chat::fail("Voice channel not found.");
  return VoiceChannelEntry{server_id,
                           channel_id,
                           row->text(2),
                           row->int64(3),
                           rights.has(chat::permission::connect),
                           rights.has(chat::permission::speak)};
}

chat::Checked<VoiceChannelEntry> voice_channel_seat(store::Reader& reader, std::int64_t user, std::int64_t server_id,
                                                    std::int64_t channel_id) {
  auto entry = visible_voice_channel(reader, user, server_id, channel_id);
  if (!entry) return entry;
  if (!entry->may_connect) {
    return chat::fail("You don't have permission to connect to this voice channel.");
  }
  return entry;
}

chat::Checked<VoiceChannelEntry> admit_to_voice_channel(store::Reader& reader, std::int64_t user,
                                                        std::int64_t server_id, std::int64_t channel_id,
                                                        std::size_t occupants) {
  auto entry = voice_channel_seat(reader, user, server_id, channel_id);
  if (!entry) return entry;
  if (entry->user_limit > 0 && static_cast<std::int64_t>(occupants) >= entry->user_limit) {
    return chat::fail("This voice channel is full.");
  }
  return entry;
}

chat::Checked<std::int64_t> admit_to_group_call(store::Reader& reader, std::int64_t user, std::int64_t group_id) {
  if (!chat::group_of_member(reader, group_id, user)) return chat::fail("Group not found.");
  return group_id;
}

}  // namespace kavro::voice
