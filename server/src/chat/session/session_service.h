#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_codes.h"
#include "account/consent_request.h"
#include "account/session_store.h"
#include "account/user_store.h"
#include "base/clock.h"
#include "base/rate_limiter.h"
#include "net/router.h"
#include "net/session.h"

namespace kavro::chat {

// The chat service's side of signing in: the code exchange, the bearer sessions it opens, and
// the first profile setup.
//
//   GET  /api/auth/session   bearer; {user, needsSetup}; 401 unknown or revoked, 403 banned
//   POST /api/auth/login     {code, redirectUri, codeVerifier}; {token, user, needsSetup};
//                            403 {banned: true, reason}; 429 {error, retryAfterMs}
//   POST /api/profile/setup  bearer; {username, displayName}; {user}
//   POST /api/auth/logout    bearer; revokes that token; {ok: true}
class SessionService {
 public:
  SessionService(store::Database& db, account::OAuthClient client, base::Clock clock = base::system_clock_ms);

  void add_routes(net::Router& router);

  // The session of a bearer token, or nothing when it is unknown, expired, revoked or its
  // account is banned (the router's and the sockets' check).
  std::optional<net::Session> authenticate(std::string_view token);
  // Remembers the device a chat socket named for its session.
  void record_device(std::string_view token, std::string_view device_id);
  // Whether the session behind a token hash is still live (not revoked, not expired).
  bool live(std::string_view token_hash) { return sessions_.live_by_hash(token_hash); }
  // Told of each session signed out here, by its token hash, so that its sockets end too.
  void on_signed_out(std::function<void(const std::string& token_hash)> handler) {
    on_signed_out_ = std::move(handler);
  }

 private:
  net::HttpResponse session(const net::RestRequest& request);
  net::HttpResponse login(const net::RestRequest& request);
  net::HttpResponse setup_profile(const net::RestRequest& request);
  net::HttpResponse logout(const net::RestRequest& request);

  account::OAuthClient client_;
  account::UserStore users_;
  account::SessionStore sessions_;
  account::AuthCodes codes_;
  base::RateLimiter exchange_limit_;
  std::function<void(const std::string& token_hash)> on_signed_out_;
};

}  // namespace kavro::chat
