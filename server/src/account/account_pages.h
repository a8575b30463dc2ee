#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/consent_request.h"
#include "net/http_types.h"

namespace kavro::account {

// The account service's pages: plain HTML forms with one stylesheet and no script, under the
// account service's own name, in the client's accent and fonts. Every value is escaped; `csrf`
// is the form token of the browser's cookie.

struct SignInForm {
  std::string csrf;
  std::string next;  // where to go after signing in (a consent page), or empty
  std::string username;
  std::string error;
};

struct SignUpForm {
  std::string csrf;
  std::string next;
  std::string username;
  std::string display_name;
  std::string error;
};

std::string sign_in_page(const SignInForm& form);
std::string sign_up_page(const SignUpForm& form);
// Asks the signed-in user to let the app sign in as them.
std::string consent_page(std::string_view csrf, const ConsentRequest& request, std::string_view username,
                         std::string_view display_name);
// The page of a signed-in user who came without a sign-in request.
std::string signed_in_page(std::string_view csrf, std::string_view username);
// A short notice (refused request, expired form, too many attempts).
std::string notice_page(std::string_view title, std::string_view text);

std::string_view account_stylesheet();

// An HTML answer that is never cached, framed, sniffed or referred from, under that policy.
net::HttpResponse html_response(int status, std::string html, std::string_view content_security_policy);

// Whose page it is: the account service's own, or the chat service's (the sign-in code).
inline constexpr std::string_view kAccountServiceName = "Mirvo";
inline constexpr std::string_view kChatServiceName = "Kavro";

// The frame of every page of ours outside the web client: the brand of `service`, one stylesheet,
// an optional script file (no inline script, so a strict policy holds).
std::string page_document(std::string_view service, std::string_view title, const std::string& body,
                          std::string_view stylesheet_path, std::string_view script_path = {});

}  // namespace kavro::account
