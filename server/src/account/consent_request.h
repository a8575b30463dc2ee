#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavro::account {

// The one client and the one address codes may go to.
struct OAuthClient {
  std::string client_id;     // "kavro-desktop"
  std::string redirect_uri;  // the chat service's /callback, compared exactly
};

// A checked authorization request of the consent page.
struct ConsentRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
};

// Why a request is refused; shown on the page, never sent to the redirect URI (which is not
// trusted until it has been checked).
struct ConsentProblem {
  std::string text;
};

// Reads the request's parameters by name: client_id, redirect_uri, response_type=code, state,
// code_challenge, code_challenge_method=S256.
using ParamLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::variant<ConsentRequest, ConsentProblem> check_consent_request(const ParamLookup& param, const OAuthClient& client);

// The redirect URI with the code (or error=access_denied) and the state appended.
std::string approval_redirect(const ConsentRequest& request, std::string_view code);
std::string denial_redirect(const ConsentRequest& request);

// The consent page's own URL (path and query) for this request.
std::string consent_path(const ConsentRequest& request);

// "scheme://host[:port]" of a URL.
std::string origin_of(std::string_view url);

}  // namespace kavro::account
