#include "chat/administration/server_appearance.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "chat/media/media_access.h"
#include "chat/permissions/acting.h"
#include "chat/servers/server_access.h"
#include "service/payload.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr UserLimit kChangeLimit{20, 60'000};

}  // namespace

ServerAppearance::ServerAppearance(store::Database& db, base::Clock clock)
    : db_(db), change_limit_(kChangeLimit, "You're changing this server too fast.", std::move(clock)) {}

Outcome ServerAppearance::set_icon(std::int64_t caller, const json& payload) {
  return set_picture(caller, payload, Picture::icon, false);
}

Outcome ServerAppearance::set_banner(std::int64_t caller, const json& payload) {
  return set_picture(caller, payload, Picture::banner, false);
}

Outcome ServerAppearance::remove_banner(std::int64_t caller, const json& payload) {
  return set_picture(caller, payload, Picture::banner, true);
}

Outcome ServerAppearance::set_picture(std::int64_t caller, const json& payload, Picture picture, bool remove) {
  return db_.write([&](store::Transaction& tx) -> Outcome {
    const auto acting = acting_in_server(tx, caller, payload, permission::manage_server,
                                         "You don't have permission to manage this server.");
    if (!acting) return acting.failure();
    const auto server_id = acting->server_id;
    std::optional<std::string> url;
    if (!remove) {
      const auto media_id = positive_id(payload, "mediaId");
      if (!media_id) return fail("Invalid picture.");
      // Only a picture the caller uploaded: anything else would show another user's file to everyone.
      if (!own_image(tx, caller, *media_id)) return fail("Pick one of your own uploaded pictures.");
      url = media_path(*media_id);
    }
    if (auto refusal = change_limit_.attempt(caller)) return *refusal;
    const store::Value stored = url ? store::Value(*url) : store::Value(nullptr);
    if (picture == Picture::icon) {
      tx.exec("UPDATE servers SET icon_url = ? WHERE id = ?", {stored, server_id});
    } else {
      tx.exec("UPDATE servers SET banner_url = ? WHERE id = ?", {stored, server_id});
    }
    const char* field = picture == Picture::icon ? "icon_url" : "banner_url";
    json answer = json::object();
    if (url) answer[picture == Picture::icon ? "iconUrl" : "bannerUrl"] = *url;
    return Reply{std::move(answer),
                 {Push{server_member_ids(tx, server_id),
                       "server:updated",
                       {{"serverId", server_id}, {field, json_or_null(url)}}}}};
  });
}

}  // namespace kavro::chat
