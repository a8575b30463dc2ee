#include "account/account_pages.h"

#include "net/html_escape.h"
#include "net/html_page.h"
#include "net/http_types.h"

namespace kavro::account {
namespace {

// The account service's own name, which its pages carry.
constexpr std::string_view kAccountServiceName = "Mirvo";

using net::escape_html;

std::string layout(std::string_view title, const std::string& body) {
  return net::page_document(kAccountServiceName, title, body, "/account.css");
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

}  // namespace kavro::account
