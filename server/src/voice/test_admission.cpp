#include "voice/test_admission.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace kavro::voice {
namespace {

constexpr std::size_t kMaxCallIdBytes = 64;

bool is_call_id(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& id = value.get_ref<const std::string&>();
  return !id.empty() && id.size() <= kMaxCallIdBytes && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_';
  });
}

const nlohmann::json* payload_of(const realtime::Args& args) {
  return !args.empty() && args[0].is_object() ? &args[0] : nullptr;
}

}  // namespace

void bind_test_admission(realtime::Namespace& nsp, SfuSignalling& signalling) {
  nsp.on("test:admit", [&signalling](realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
    const auto* payload = payload_of(args);
    if (!payload || !payload->contains("callId") || !is_call_id((*payload)["callId"])) {
      return ack.error("Invalid call id");
    }
    signalling.admit(socket.session().user_id, (*payload)["callId"].get<std::string>());
    ack({{"ok", true}});
  });
  nsp.on("test:mute", [&signalling](realtime::Socket&, const realtime::Args& args, realtime::Ack ack) {
    const auto* payload = payload_of(args);
    if (!payload || !payload->contains("userId") || !payload->contains("muted") ||
        !(*payload)["userId"].is_number_integer() || !(*payload)["muted"].is_boolean()) {
      return ack.error("Invalid mute");
    }
    if (!signalling.set_server_muted((*payload)["userId"].get<sfu::UserId>(), (*payload)["muted"].get<bool>())) {
      return ack.error("Not in a call");
    }
    ack({{"ok", true}});
  });
}

}  // namespace kavro::voice
