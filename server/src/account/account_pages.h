#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/consent_request.h"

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

}  // namespace kavro::account
