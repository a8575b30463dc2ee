#include "voice/test_admission.h"

#include <nlohmann/json.hpp>

#include "chat/common/payload.h"
#include "chat/common/request_binding.h"

namespace kavro::voice {

void bind_test_admission(realtime::Namespace& nsp, VoiceService& voice) {
  chat::bind_request(nsp, "test:mute", [&voice](std::int64_t, const nlohmann::json& payload) -> chat::Outcome {
    const auto server_id = payload.is_object() ? chat::positive_id(payload, "serverId") : std::nullopt;
    const auto user_id = payload.is_object() ? chat::positive_id(payload, "userId") : std::nullopt;
    if (!server_id || !user_id || !payload.contains("muted") || !payload["muted"].is_boolean()) {
      return chat::fail("Invalid mute");
    }
    return voice.set_server_muted(*server_id, *user_id, payload["muted"].get<bool>());
  });
}

}  // namespace kavro::voice
