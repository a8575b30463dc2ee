#include "chat/session/handshake.h"

#include <nlohmann/json.hpp>

namespace kavro::chat {
namespace {

constexpr std::size_t kMaxDeviceId = 64;
constexpr std::size_t kMaxToken = 256;

std::optional<std::string> token_of(const nlohmann::json& auth) {
  if (!auth.is_object()) return std::nullopt;
  const auto found = auth.find("token");
  if (found == auth.end() || !found->is_string()) return std::nullopt;
  const auto& token = found->get_ref<const std::string&>();
  if (token.empty() || token.size() > kMaxToken) return std::nullopt;
  return token;
}

realtime::Authenticator handshake(SessionService& sessions, bool with_device) {
  return [&sessions, with_device](const realtime::ConnectRequest& request) -> realtime::AuthResult {
    const auto token = token_of(request.auth);
    auto session = token ? sessions.authenticate(*token) : std::nullopt;
    if (!session) return realtime::Refusal{"Unauthorized"};
    if (with_device && request.auth.is_object()) {
      if (const auto device = clean_device_id(request.auth.value("deviceId", nlohmann::json()))) {
        if (*device != session->device_id) sessions.record_device(*token, *device);
        session->device_id = *device;
      }
    }
    return *session;
  };
}

}  // namespace

std::optional<std::string> clean_device_id(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string id = value.get<std::string>();
  if (id.empty() || id.size() > kMaxDeviceId) return std::nullopt;
  for (char& c : id) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex && c != '-') return std::nullopt;
  }
  return id;
}

realtime::Authenticator chat_handshake(SessionService& sessions) { return handshake(sessions, true); }

realtime::Authenticator voice_handshake(SessionService& sessions) { return handshake(sessions, false); }

}  // namespace kavro::chat
