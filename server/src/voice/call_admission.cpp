#include "voice/call_admission.h"

#include "chat/conversations/group_membership.h"
#include "chat/servers/server_access.h"

namespace kavro::voice {

chat::Checked<VoiceChannelEntry> visible_voice_channel(store::Reader& reader, std::int64_t user, std::int64_t server_id,
                                                       std::int64_t channel_id) {
  const auto row =
      reader.query_one("SELECT server_id, type, name, user_limit FROM channels WHERE id = ?", {channel_id});
  // Until roles decide the connect bit, seeing the channel is what lets a member in.
  if (!row || row->int64(0) != server_id || row->text(1) != "voice" ||
      !chat::can_view_channel(reader, user, channel_id)) {
    return chat::fail("Voice channel not found.");
  }
  return VoiceChannelEntry{server_id, channel_id, row->text(2), row->int64(3)};
}

chat::Checked<VoiceChannelEntry> admit_to_voice_channel(store::Reader& reader, std::int64_t user,
                                                        std::int64_t server_id, std::int64_t channel_id,
                                                        std::size_t occupants) {
  auto entry = visible_voice_channel(reader, user, server_id, channel_id);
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
