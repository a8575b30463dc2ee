#pragma once

#include <memory>
#include <string>

#include "account/auth_codes.h"
#include "account/consent_request.h"
#include "account/session_store.h"
#include "account/user_store.h"
#include "base/blocking_worker.h"
#include "base/clock.h"
#include "base/rate_limiter.h"
#include "base/scheduler.h"
#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/web_form.h"
#include "security/password_hasher.h"

namespace kavro::account {

struct AccountServiceConfig {
  OAuthClient client;
  std::string csrf_key;  // derived from the server secret; binds form tokens to their cookie
  security::PasswordHashLimits password_limits = security::PasswordHashLimits::interactive();
  int attempts_per_minute = 10;  // sign-in and sign-up, each, per address
};

// The account listener: sign-up and sign-in pages, the browser session, the consent page and
// the one-time codes it hands to the chat service's /callback.
//
//   GET  /                 the signed-in page, else to /signin
//   GET  /signin, /signup  the forms (?next=a consent page to return to)
//   POST /signin, /signup  sign in / create the account and sign in
//   POST /signout          ends the browser session
//   GET  /oauth/consent    ?client_id&redirect_uri&response_type=code&state&code_challenge&code_challenge_method=S256
//   POST /oauth/consent    decision=approve|deny: to the redirect URI with code&state or error=access_denied
//   GET  /account.css
//
// Every form post carries a token bound to a cookie of the browser (CSRF). Pages go out with a
// strict Content-Security-Policy and are never cached.
class AccountService {
 public:
  AccountService(base::Scheduler& loop, store::Database& db, AccountServiceConfig config,
                 base::Clock clock = base::system_clock_ms);

  void handle(const net::HttpRequest& request, net::HttpResponder respond);

 private:
  struct Visitor;

  Visitor visitor_of(const net::HttpRequest& request);
  net::HttpResponse page(int status, std::string html, const Visitor& visitor) const;
  net::HttpResponse redirect(std::string location, const Visitor& visitor) const;
  bool csrf_ok(const Visitor& visitor, std::string_view token) const;
  std::string csrf_token(const Visitor& visitor) const;
  net::HttpResponse too_many(std::int64_t retry_after_ms, const Visitor& visitor) const;

  net::HttpResponse show_home(const Visitor& visitor);
  net::HttpResponse show_consent(const net::HttpRequest& request, const Visitor& visitor);
  net::HttpResponse decide_consent(const net::FieldMap& form, const Visitor& visitor);
  net::HttpResponse sign_out(const net::FieldMap& form, const Visitor& visitor);
  void sign_in(const net::FieldMap& form, const Visitor& visitor, net::HttpResponder respond);
  void sign_up(const net::FieldMap& form, const Visitor& visitor, net::HttpResponder respond);
  // Opens the browser session and sends the browser on to `next`.
  net::HttpResponse signed_in(std::int64_t user_id, std::string_view next, Visitor visitor);

  // The dummy hash checked for unknown usernames, so they take as long as wrong passwords.
  const std::string& dummy_hash();

  AccountServiceConfig config_;
  UserStore users_;
  SessionStore sessions_;
  AuthCodes codes_;
  security::PasswordHasher hasher_;
  base::RateLimiter sign_in_limit_;
  base::RateLimiter sign_up_limit_;
  std::string dummy_hash_;                        // worker thread only
  std::unique_ptr<base::BlockingWorker> worker_;  // last: its thread stops before the rest goes
};

}  // namespace kavro::account
