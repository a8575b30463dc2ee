#include "chat/session/session_service.h"

#include <nlohmann/json.hpp>

#include "account/profile_rules.h"
#include "security/tokens.h"

namespace kavro::chat {
namespace {

constexpr int kExchangesPerMinute = 10;
constexpr std::size_t kMaxCodeLength = 128;

net::HttpResponse banned_answer(const account::UserRecord& user) {
  return net::make_json(403,
                        {{"error", "This account has been suspended."},
                         {"banned", true},
                         {"reason", user.ban_reason ? nlohmann::json(*user.ban_reason) : nlohmann::json(nullptr)}});
}

net::HttpResponse unauthorized(std::string_view text) {
  auto response = net::make_error(401, text);
  response.set_header("WWW-Authenticate", "Bearer");
  return response;
}

// A text field of a JSON object body, or nothing when absent or not a text.
std::optional<std::string> text_field(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

SessionService::SessionService(store::Database& db, account::OAuthClient client, base::Clock clock)
    : client_(std::move(client)),
      users_(db, clock),
      sessions_(db, account::SessionKind::chat, clock),
      codes_(db, clock),
      exchange_limit_(kExchangesPerMinute, 60'000, clock) {}

void SessionService::add_routes(net::Router& router) {
  // The session check answers a banned account with 403 itself, so it reads the token itself.
  router.add(
      "GET", "/api/auth/session", [this](net::RestRequest& r) { return session(r); }, net::Access::anonymous);
  router.add(
      "POST", "/api/auth/login", [this](net::RestRequest& r) { return login(r); }, net::Access::anonymous);
  router.add("POST", "/api/profile/setup", [this](net::RestRequest& r) { return setup_profile(r); });
  router.add("POST", "/api/auth/logout", [this](net::RestRequest& r) { return logout(r); });
}

std::optional<net::Session> SessionService::authenticate(std::string_view token) {
  const auto found = sessions_.find(token);
  if (!found) return std::nullopt;
  const auto user = users_.find(found->user_id);
  if (!user || user->banned) return std::nullopt;
  return net::Session{found->user_id, found->device_id, security::hash_token(token)};
}

void SessionService::record_device(std::string_view token, std::string_view device_id) {
  sessions_.set_device(token, device_id);
}

net::HttpResponse SessionService::session(const net::RestRequest& request) {
  const auto token = request.http.credentials("Bearer");
  const auto found = sessions_.find(token);
  if (!found) return unauthorized("Your session has ended. Sign in again.");
  const auto user = users_.find(found->user_id);
  if (!user) return unauthorized("Your session has ended. Sign in again.");
  if (user->banned) return banned_answer(*user);
  sessions_.renew(token);
  return net::make_json(200, {{"user", account::user_json(*user)}, {"needsSetup", user->needs_setup()}});
}

net::HttpResponse SessionService::login(const net::RestRequest& request) {
  if (const auto wait = exchange_limit_.attempt(request.http.remote_address)) {
    auto response = net::make_json(
        429, {{"error", "Too many sign-in attempts. Wait a minute and try again."}, {"retryAfterMs", *wait}});
    return response.set_retry_after(*wait);
  }
  const auto code = text_field(request.body, "code");
  const auto redirect_uri = text_field(request.body, "redirectUri");
  const auto verifier = text_field(request.body, "codeVerifier");
  if (!code || code->empty() || code->size() > kMaxCodeLength) {
    return net::make_error(400, "Enter the code shown in your browser.");
  }
  if (!redirect_uri) return net::make_error(400, "The sign-in request names no redirect address.");
  if (!verifier) {
    return net::make_error(400, "This sign-in has expired. Press \"Open in browser\" again, then paste the new code.");
  }

  const auto exchanged = codes_.exchange(*code, client_.client_id, *redirect_uri, *verifier);
  if (const auto* error = std::get_if<account::ExchangeError>(&exchanged)) {
    return net::make_error(401, account::exchange_error_text(*error));
  }
  const auto user = users_.find(std::get<std::int64_t>(exchanged));
  if (!user) return net::make_error(401, "This account no longer exists.");
  if (user->banned) return banned_answer(*user);
  return net::make_json(
      200,
      {{"token", sessions_.open(user->id)}, {"user", account::user_json(*user)}, {"needsSetup", user->needs_setup()}});
}

net::HttpResponse SessionService::setup_profile(const net::RestRequest& request) {
  const auto username = text_field(request.body, "username");
  const auto display_name = text_field(request.body, "displayName");
  if (!username) return net::make_error(400, "Choose a username.");
  if (const auto problem = account::username_problem(*username)) return net::make_error(400, *problem);
  const auto cleaned = display_name ? account::clean_display_name(*display_name) : std::nullopt;
  if (!cleaned) return net::make_error(400, "Display name must be 1 to 32 characters.");
  auto updated = users_.set_profile(request.session->user_id, *username, *cleaned);
  if (const auto* error = std::get_if<account::UserError>(&updated)) {
    return net::make_error(*error == account::UserError::username_taken ? 409 : 404, account::user_error_text(*error));
  }
  return net::make_json(200, {{"user", account::user_json(std::get<account::UserRecord>(updated))}});
}

net::HttpResponse SessionService::logout(const net::RestRequest& request) {
  sessions_.revoke(request.http.credentials("Bearer"));
  if (on_signed_out_) on_signed_out_(request.session->token_hash);
  return net::make_json(200, {{"ok", true}});
}

}  // namespace kavro::chat
