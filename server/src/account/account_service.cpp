#include "account/account_service.h"

#include <optional>
#include <vector>

#include "account/account_pages.h"
#include "account/profile_rules.h"
#include "base/ascii.h"
#include "net/html_page.h"
#include "net/http_types.h"
#include "net/web_form.h"
#include "security/digest.h"
#include "security/tokens.h"

namespace kavro::account {
namespace {

constexpr std::string_view kSessionCookie = "kavro_account";
constexpr std::string_view kCsrfCookie = "kavro_csrf";
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::string_view kBrowserSessionMaxAge = "604800";  // seconds; the browser session's lifetime

std::string cookie(std::string_view name, std::string_view value, std::string_view max_age) {
  std::string text = std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Lax";
  if (!max_age.empty()) text += "; Max-Age=" + std::string(max_age);
  return text;
}

// Only a consent page of this service is a place to go back to after signing in, and only with
// a query of the characters our own consent links use: the value becomes a Location header.
std::string safe_next(std::string_view next) {
  constexpr std::string_view kConsent = "/oauth/consent?";
  if (!next.starts_with(kConsent)) return {};
  for (const char c : next.substr(kConsent.size())) {
    const bool safe = base::is_ascii_alnum(c) || std::string_view("-._~%&=+").find(c) != std::string_view::npos;
    if (!safe) return {};
  }
  return std::string(next);
}

bool is_form(const net::HttpRequest& request) {
  return request.header("Content-Type").starts_with("application/x-www-form-urlencoded");
}

}  // namespace

struct AccountService::Visitor {
  std::string address;
  std::optional<std::string> session_token;
  std::optional<UserRecord> user;
  std::string csrf_cookie;
  bool fresh_csrf = false;  // made for this request, so no page of ours posted with it
  std::vector<std::string> set_cookies;
};

AccountService::AccountService(base::Scheduler& loop, store::Database& db, AccountServiceConfig config,
                               base::Clock clock)
    : config_(std::move(config)),
      users_(db, clock),
      sessions_(db, SessionKind::browser, clock),
      codes_(db, clock),
      hasher_(config_.password_limits),
      sign_in_limit_(config_.attempts_per_minute, kMinuteMs, clock),
      sign_up_limit_(config_.attempts_per_minute, kMinuteMs, clock),
      worker_(std::make_unique<base::BlockingWorker>(loop, "account")) {}

AccountService::Visitor AccountService::visitor_of(const net::HttpRequest& request) {
  Visitor visitor;
  visitor.address = request.remote_address;
  if (const auto token = request.cookie(kSessionCookie); !token.empty()) {
    if (const auto session = sessions_.find(token)) {
      visitor.session_token = std::string(token);
      visitor.user = users_.find(session->user_id);
    }
  }
  visitor.csrf_cookie = std::string(request.cookie(kCsrfCookie));
  // A fresh browser gets its form cookie with the first page, so its first post can carry a token.
  if (visitor.csrf_cookie.size() < 32) {
    visitor.csrf_cookie = security::random_token();
    visitor.fresh_csrf = true;
    visitor.set_cookies.push_back(cookie(kCsrfCookie, visitor.csrf_cookie, ""));
  }
  return visitor;
}

std::string AccountService::csrf_token(const Visitor& visitor) const {
  return security::hmac_sha256_hex(config_.csrf_key, "account-form:" + visitor.csrf_cookie);
}

bool AccountService::csrf_ok(const Visitor& visitor, std::string_view token) const {
  return !visitor.fresh_csrf && !token.empty() && security::constant_time_equal(csrf_token(visitor), token);
}

net::HttpResponse AccountService::page(int status, std::string html, const Visitor& visitor) const {
  // Forms may post here and be sent on to the chat service's /callback, and nowhere else.
  auto response =
      net::html_response(status, std::move(html),
                         "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self' " +
                             origin_of(config_.client.redirect_uri) + "; frame-ancestors 'none'; base-uri 'none'");
  for (const auto& set_cookie : visitor.set_cookies) response.headers.emplace_back("Set-Cookie", set_cookie);
  return response;
}

net::HttpResponse AccountService::redirect(std::string location, const Visitor& visitor) const {
  auto response = page(303, {}, visitor);
  response.set_header("Location", std::move(location));
  return response;
}

net::HttpResponse AccountService::too_many(std::int64_t retry_after_ms, const Visitor& visitor) const {
  auto response = page(429, notice_page("Too many attempts", "Wait a minute, then try again."), visitor);
  return response.set_retry_after(retry_after_ms);
}

void AccountService::handle(const net::HttpRequest& request, net::HttpResponder respond) {
  const auto path = request.path();
  if (path == "/account.css" && (request.method == "GET" || request.method == "HEAD")) {
    net::HttpResponse css;
    css.body = std::string(net::page_stylesheet());
    css.set_header("Content-Type", "text/css; charset=utf-8");
    css.set_header("Cache-Control", "max-age=3600");
    css.set_header("X-Content-Type-Options", "nosniff");
    return respond(std::move(css));
  }

  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const bool known =
      path == "/" || path == "/signin" || path == "/signup" || path == "/signout" || path == "/oauth/consent";
  Visitor visitor = visitor_of(request);
  if (!known) return respond(page(404, notice_page("Not found", "There is no such page."), visitor));
  if (!get && !post) {
    auto response = page(405, notice_page("Not allowed", "This page does not take that request."), visitor);
    response.set_header("Allow", path == "/signout" ? "POST" : "GET, POST");
    return respond(std::move(response));
  }

  if (get) {
    const auto next = safe_next(request.query_param("next").value_or(""));
    if (path == "/") return respond(show_home(visitor));
    if (path == "/oauth/consent") return respond(show_consent(request, visitor));
    if (path == "/signin" || path == "/signup") {
      if (visitor.user && !visitor.user->banned) return respond(redirect(next.empty() ? "/" : next, visitor));
      const auto csrf = csrf_token(visitor);
      return respond(
          page(200, path == "/signin" ? sign_in_page({csrf, next, {}, {}}) : sign_up_page({csrf, next, {}, {}, {}}),
               visitor));
    }
    return respond(page(405, notice_page("Not allowed", "Sign out with the button on the page."), visitor));
  }

  if (!is_form(request))
    return respond(page(415, notice_page("Not a form", "This page takes form posts only."), visitor));
  const auto form = net::parse_form(request.body);
  if (!csrf_ok(visitor, net::field(form, "csrf"))) {
    return respond(page(403, notice_page("This form has expired", "Go back, reload the page and try again."), visitor));
  }
  if (path == "/signin") return sign_in(form, visitor, std::move(respond));
  if (path == "/signup") return sign_up(form, visitor, std::move(respond));
  if (path == "/signout") return respond(sign_out(form, visitor));
  if (path == "/oauth/consent") return respond(decide_consent(form, visitor));
  respond(page(405, notice_page("Not allowed", "This page does not take posts."), visitor));
}

net::HttpResponse AccountService::show_home(const Visitor& visitor) {
  if (!visitor.user) return redirect("/signin", visitor);
  return page(200, signed_in_page(csrf_token(visitor), visitor.user->username), visitor);
}

net::HttpResponse AccountService::show_consent(const net::HttpRequest& request, const Visitor& visitor) {
  const auto checked =
      check_consent_request([&](std::string_view name) { return request.query_param(name); }, config_.client);
  if (const auto* problem = std::get_if<ConsentProblem>(&checked)) {
    return page(400, notice_page("This sign-in link does not work", problem->text), visitor);
  }
  const auto& consent = std::get<ConsentRequest>(checked);
  if (!visitor.user) return redirect("/signin?next=" + net::percent_encode(consent_path(consent)), visitor);
  if (visitor.user->banned) {
    return page(403, notice_page("Account suspended", "This account has been suspended."), visitor);
  }
  const auto& user = *visitor.user;
  return page(200, consent_page(csrf_token(visitor), consent, user.username, user.display_name.value_or(user.username)),
              visitor);
}

net::HttpResponse AccountService::decide_consent(const net::FieldMap& form, const Visitor& visitor) {
  const auto checked = check_consent_request(
      [&](std::string_view name) -> std::optional<std::string> {
        if (const auto found = form.find(name); found != form.end()) return found->second;
        return std::nullopt;
      },
      config_.client);
  if (const auto* problem = std::get_if<ConsentProblem>(&checked)) {
    return page(400, notice_page("This sign-in link does not work", problem->text), visitor);
  }
  const auto& consent = std::get<ConsentRequest>(checked);
  if (!visitor.user) return redirect("/signin?next=" + net::percent_encode(consent_path(consent)), visitor);
  if (net::field(form, "decision") != "approve") return redirect(denial_redirect(consent), visitor);
  if (visitor.user->banned) {
    return page(403, notice_page("Account suspended", "This account has been suspended."), visitor);
  }
  const auto code = codes_.issue({visitor.user->id, consent.client_id, consent.redirect_uri, consent.code_challenge});
  return redirect(approval_redirect(consent, code), visitor);
}

net::HttpResponse AccountService::sign_out(const net::FieldMap& form, const Visitor& visitor) {
  if (visitor.session_token) sessions_.revoke(*visitor.session_token);
  Visitor out = visitor;
  out.set_cookies.push_back(cookie(kSessionCookie, "", "0"));
  const auto next = safe_next(net::field(form, "next"));
  return redirect(next.empty() ? "/signin" : "/signin?next=" + net::percent_encode(next), out);
}

net::HttpResponse AccountService::signed_in(std::int64_t user_id, std::string_view next, Visitor visitor) {
  if (visitor.session_token) sessions_.revoke(*visitor.session_token);
  visitor.set_cookies.push_back(cookie(kSessionCookie, sessions_.open(user_id), kBrowserSessionMaxAge));
  return redirect(next.empty() ? "/" : std::string(next), visitor);
}

const std::string& AccountService::dummy_hash() {
  if (dummy_hash_.empty()) dummy_hash_ = hasher_.hash(security::random_token());
  return dummy_hash_;
}

void AccountService::sign_in(const net::FieldMap& form, const Visitor& visitor, net::HttpResponder respond) {
  SignInForm again{
      csrf_token(visitor), safe_next(net::field(form, "next")), std::string(net::field(form, "username")), {}};
  // Names are stored in lower case; a capital typed on a phone keyboard still signs in.
  const std::string username = base::ascii_lower(again.username);
  const std::string password(net::field(form, "password"));
  if (const auto wait = sign_in_limit_.attempt(visitor.address)) return respond(too_many(*wait, visitor));
  if (username.empty() || password.empty() || password.size() > kPasswordMax) {
    again.error = "Enter your username and password.";
    return respond(page(400, sign_in_page(again), visitor));
  }
  worker_->submit<net::HttpResponse>(
      [this, username, password, again, visitor]() mutable -> net::HttpResponse {
        const auto user = is_valid_username(username) ? users_.find_by_username(username) : std::nullopt;
        const auto& stored = user && user->password_hash ? *user->password_hash : dummy_hash();
        const bool good = hasher_.verify(stored, password) && user && user->password_hash;
        if (!good) {
          again.error = "Wrong username or password.";
          return page(401, sign_in_page(again), visitor);
        }
        if (user->banned) {
          again.error = "This account has been suspended.";
          return page(403, sign_in_page(again), visitor);
        }
        if (hasher_.needs_rehash(stored)) users_.set_password_hash(user->id, hasher_.hash(password));
        return signed_in(user->id, again.next, visitor);
      },
      std::move(respond), page(500, notice_page("Something went wrong", "Try again in a moment."), visitor));
}

void AccountService::sign_up(const net::FieldMap& form, const Visitor& visitor, net::HttpResponder respond) {
  SignUpForm again{csrf_token(visitor),
                   safe_next(net::field(form, "next")),
                   std::string(net::field(form, "username")),
                   std::string(net::field(form, "display_name")),
                   {}};
  const std::string password(net::field(form, "password"));
  if (const auto wait = sign_up_limit_.attempt(visitor.address)) return respond(too_many(*wait, visitor));
  const auto display_name = clean_display_name(again.display_name);
  if (auto problem = username_problem(again.username)) {
    again.error = std::move(*problem);
  } else if (!display_name) {
    again.error = "Display name must be 1 to 32 characters.";
  } else if (auto weak = password_problem(password)) {
    again.error = std::move(*weak);
  }
  if (!again.error.empty()) return respond(page(400, sign_up_page(again), visitor));
  worker_->submit<net::HttpResponse>(
      [this, password, again, visitor, display_name]() mutable -> net::HttpResponse {
        auto created = users_.create(again.username, display_name, hasher_.hash(password));
        if (const auto* error = std::get_if<UserError>(&created)) {
          again.error = std::string(user_error_text(*error));
          return page(409, sign_up_page(again), visitor);
        }
        return signed_in(std::get<UserRecord>(created).id, again.next, visitor);
      },
      std::move(respond), page(500, notice_page("Something went wrong", "Try again in a moment."), visitor));
}

}  // namespace kavro::account
