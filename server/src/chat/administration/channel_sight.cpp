#include "chat/administration/channel_sight.h"

#include <algorithm>
#include <iterator>

#include "chat/permissions/server_grants.h"
#include "chat/servers/server_rows.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

std::vector<std::int64_t> missing_from(const std::vector<std::int64_t>& these, const std::vector<std::int64_t>& from) {
  std::vector<std::int64_t> missing;
  std::set_difference(these.begin(), these.end(), from.begin(), from.end(), std::back_inserter(missing));
  return missing;
}

}  // namespace

ChannelSight::ChannelSight(store::Reader& r, std::int64_t server_id)
    : server_id_(server_id), viewers_(channel_sight(r, server_id)) {}

std::vector<Push> ChannelSight::changes(store::Reader& r) const {
  static const std::vector<std::int64_t> kNobody;
  std::vector<Push> pushes;
  for (const auto& [channel_id, now] : channel_sight(r, server_id_)) {
    const auto before = viewers_.find(channel_id);
    const auto& was = before == viewers_.end() ? kNobody : before->second;
    if (auto gone = missing_from(was, now); !gone.empty()) {
      pushes.push_back(Push{std::move(gone), "channel:deleted", {{"serverId", server_id_}, {"channelId", channel_id}}});
    }
    if (auto came = missing_from(now, was); !came.empty()) {
      pushes.push_back(
          Push{std::move(came),
               "channel:created",
               {{"serverId", server_id_}, {"channel", channel_json(*r.query_one(kChannelById, {channel_id}))}}});
    }
  }
  return pushes;
}

}  // namespace kavro::chat
