#include "chat/permissions/acting.h"

#include <utility>

#include "chat/permissions/server_grants.h"
#include "service/payload.h"

namespace kavro::chat {

Checked<Acting> acting_in_server(store::Reader& r, std::int64_t caller, const nlohmann::json& payload, Mask wanted,
                                 const char* refusal) {
  if (!payload.is_object()) return fail("Invalid request.");
  const auto server_id = positive_id(payload, "serverId");
  auto grants = server_id ? read_grants(r, *server_id, {.member = caller}) : std::nullopt;
  if (!grants) return fail("Server not found.");
  auto actor = rights(*grants, Subject::member(caller));
  if (!actor.in_server) return fail("Server not found.");
  if (!actor.has(wanted)) return fail(refusal);
  return Acting{*server_id, std::move(*grants), actor};
}

}  // namespace kavro::chat
