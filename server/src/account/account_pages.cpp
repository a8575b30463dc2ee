#include "account/account_pages.h"

#include "account/web_form.h"
#include "net/html_escape.h"
#include "net/http_types.h"

namespace kavro::account {
namespace {

using net::escape_html;

std::string layout(std::string_view title, const std::string& body) {
  return page_document(kAccountServiceName, title, body, "/account.css");
}

std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + escape_html(name) + "\" value=\"" + escape_html(value) + "\">";
}

std::string error_box(std::string_view error) {
  return error.empty() ? std::string() : "<p class=\"error\" role=\"alert\">" + escape_html(error) + "</p>";
}

std::string with_next(std::string_view path, std::string_view next) {
  return next.empty() ? std::string(path) : std::string(path) + "?next=" + net::percent_encode(next);
}

std::string consent_fields(const ConsentRequest& request) {
  return hidden("client_id", request.client_id) + hidden("redirect_uri", request.redirect_uri) +
         hidden("response_type", "code") + hidden("state", request.state) +
         hidden("code_challenge", request.code_challenge) + hidden("code_challenge_method", "S256");
}

}  // namespace

std::string sign_in_page(const SignInForm& form) {
  return layout("Sign in",
                "<h1>Sign in</h1>\n<p class=\"muted\">Use your Mirvo account.</p>\n" + error_box(form.error) +
                    "<form method=\"post\" action=\"/signin\">" + hidden("csrf", form.csrf) +
                    hidden("next", form.next) +
                    "<label>Username<input name=\"username\" autocomplete=\"username\" autocapitalize=\"none\" "
                    "spellcheck=\"false\" required maxlength=\"20\" value=\"" +
                    escape_html(form.username) +
                    "\"></label>"
                    "<label>Password<input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                    "required></label>"
                    "<button type=\"submit\" class=\"primary\">Sign in</button></form>\n"
                    "<p class=\"switch\">New here? <a href=\"" +
                    escape_html(with_next("/signup", form.next)) + "\">Create an account</a></p>");
}

std::string sign_up_page(const SignUpForm& form) {
  return layout(
      "Create an account",
      "<h1>Create an account</h1>\n" + error_box(form.error) + "<form method=\"post\" action=\"/signup\">" +
          hidden("csrf", form.csrf) + hidden("next", form.next) +
          "<label>Username<input name=\"username\" autocomplete=\"username\" autocapitalize=\"none\" "
          "spellcheck=\"false\" required minlength=\"3\" maxlength=\"20\" pattern=\"[a-z0-9_.]{3,20}\" value=\"" +
          escape_html(form.username) +
          "\"><span class=\"hint\">Lowercase letters, numbers, dots and underscores only — 3-20 chars.</span></label>"
          "<label>Display name<input name=\"display_name\" autocomplete=\"nickname\" required maxlength=\"32\" "
          "value=\"" +
          escape_html(form.display_name) +
          "\"></label>"
          "<label>Password<input name=\"password\" type=\"password\" autocomplete=\"new-password\" required "
          "minlength=\"8\"><span class=\"hint\">At least 8 characters.</span></label>"
          "<button type=\"submit\" class=\"primary\">Create account</button></form>\n"
          "<p class=\"switch\">Already have an account? <a href=\"" +
          escape_html(with_next("/signin", form.next)) + "\">Sign in</a></p>");
}

std::string consent_page(std::string_view csrf, const ConsentRequest& request, std::string_view username,
                         std::string_view display_name) {
  return layout("Allow sign-in",
                "<h1>Sign in to Kavro Desktop?</h1>\n<p>The Kavro app is asking to sign in as <strong>" +
                    escape_html(display_name) + "</strong> <span class=\"muted\">@" + escape_html(username) +
                    "</span>.</p>\n<p class=\"muted\">Only allow this if you just started signing in from the app. "
                    "You will get a code to paste into it.</p>\n"
                    "<form method=\"post\" action=\"/oauth/consent\" class=\"actions\">" +
                    hidden("csrf", csrf) + consent_fields(request) +
                    "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>"
                    "<button type=\"submit\" name=\"decision\" value=\"approve\" class=\"primary\">Allow</button>"
                    "</form>\n<form method=\"post\" action=\"/signout\" class=\"switch\">" +
                    hidden("csrf", csrf) + hidden("next", consent_path(request)) +
                    "Not you? <button type=\"submit\" class=\"link\">Use another account</button></form>");
}

std::string signed_in_page(std::string_view csrf, std::string_view username) {
  return layout("Signed in", "<h1>You are signed in</h1>\n<p>Signed in as <strong>@" + escape_html(username) +
                                 "</strong>. Start signing in from the Kavro app to get a code.</p>\n"
                                 "<form method=\"post\" action=\"/signout\">" +
                                 hidden("csrf", csrf) + "<button type=\"submit\">Sign out</button></form>");
}

std::string notice_page(std::string_view title, std::string_view text) {
  return layout(title, "<h1>" + escape_html(title) + "</h1>\n<p>" + escape_html(text) + "</p>");
}

std::string page_document(std::string_view service, std::string_view title, const std::string& body,
                          std::string_view stylesheet_path, std::string_view script_path) {
  const std::string script =
      script_path.empty() ? std::string() : "<script src=\"" + escape_html(script_path) + "\" defer></script>";
  // The mark holds the name's first letter, the rest follows it.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         escape_html(title) + " · " + escape_html(service) + "</title><link rel=\"stylesheet\" href=\"" +
         escape_html(stylesheet_path) + "\">" + script +
         "</head>\n"
         "<body><main class=\"card\"><div class=\"brand\"><span class=\"mark\">" +
         escape_html(service.substr(0, 1)) + "</span>" + escape_html(service.substr(1)) + "</div>\n" + body +
         "\n</main></body></html>\n";
}

net::HttpResponse html_response(int status, std::string html, std::string_view content_security_policy) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(html);
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.set_header("Content-Security-Policy", std::string(content_security_policy));
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  return response;
}

std::string_view account_stylesheet() {
  return R"css(:root { color-scheme: light dark; --bg: #f4f5f7; --card: #fff; --text: #1d2025; --muted: #636b75;
  --line: #d5d9df; --accent: #ff6b2b; --accent-fg: #fff; --danger: #c62f3a; }
@media (prefers-color-scheme: dark) { :root { --bg: #17191c; --card: #22252a; --text: #e8eaed; --muted: #a0a7b1;
  --line: #3a3f46; --danger: #ff6b74; } }
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg); color: var(--text);
  font: 16px/1.5 "Inter", "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, "Noto Color Emoji",
  "Apple Color Emoji", "Segoe UI Emoji", sans-serif; }
.card { width: min(420px, calc(100vw - 32px)); background: var(--card); border: 1px solid var(--line);
  border-radius: 12px; padding: 28px; }
.brand { display: flex; align-items: center; gap: 2px; font-weight: 700; font-size: 20px; margin-bottom: 16px; }
.mark { display: inline-grid; place-items: center; width: 30px; height: 30px; border-radius: 8px;
  background: var(--accent); color: var(--accent-fg); }
h1 { font-size: 22px; margin: 0 0 8px; }
p { margin: 0 0 12px; }
.muted, .hint { color: var(--muted); }
.hint { display: block; font-size: 13px; margin-top: 4px; }
form { display: flex; flex-direction: column; gap: 14px; margin: 12px 0; }
label { display: flex; flex-direction: column; gap: 6px; font-weight: 600; font-size: 14px; }
input { font: inherit; font-weight: 400; padding: 10px 12px; border: 1px solid var(--line); border-radius: 8px;
  background: transparent; color: inherit; }
input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
button { font: inherit; font-weight: 600; padding: 10px 16px; border-radius: 8px; border: 1px solid var(--line);
  background: transparent; color: inherit; cursor: pointer; }
button.primary { background: var(--accent); border-color: var(--accent); color: var(--accent-fg); }
button.link { padding: 0; border: 0; color: var(--accent); font-weight: 400; text-decoration: underline; }
.actions { flex-direction: row; justify-content: flex-end; }
.switch { display: block; font-size: 14px; color: var(--muted); }
.switch a { color: var(--accent); }
.error { color: var(--danger); border: 1px solid currentColor; border-radius: 8px; padding: 8px 12px; }
)css";
}

}  // namespace kavro::account
