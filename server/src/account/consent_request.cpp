#include "account/consent_request.h"

#include "account/auth_codes.h"
#include "net/http_types.h"

namespace kavro::account {
namespace {

constexpr std::size_t kMaxStateLength = 512;

std::string with_query(std::string_view uri, std::string_view query) {
  return std::string(uri) + (uri.find('?') == std::string_view::npos ? "?" : "&") + std::string(query);
}

std::string state_suffix(const ConsentRequest& request) {
  return request.state.empty() ? std::string() : "&state=" + net::percent_encode(request.state);
}

}  // namespace

std::variant<ConsentRequest, ConsentProblem> check_consent_request(const ParamLookup& param,
                                                                   const OAuthClient& client) {
  const auto text = [&](std::string_view name) { return param(name).value_or(""); };
  ConsentRequest request{text("client_id"), text("redirect_uri"), text("state"), text("code_challenge")};
  if (request.client_id != client.client_id) return ConsentProblem{"This application is not known to this service."};
  if (request.redirect_uri != client.redirect_uri)
    return ConsentProblem{"This sign-in link names an address that does not belong to this service."};
  if (text("response_type") != "code") return ConsentProblem{"This sign-in link asks for an unsupported response."};
  if (text("code_challenge_method") != "S256" || !is_s256_challenge(request.code_challenge))
    return ConsentProblem{"This sign-in link lacks its proof key. Start the sign-in again from the app."};
  if (request.state.size() > kMaxStateLength) return ConsentProblem{"This sign-in link is too long."};
  return request;
}

std::string approval_redirect(const ConsentRequest& request, std::string_view code) {
  return with_query(request.redirect_uri, "code=" + net::percent_encode(code) + state_suffix(request));
}

std::string denial_redirect(const ConsentRequest& request) {
  return with_query(request.redirect_uri, "error=access_denied" + state_suffix(request));
}

std::string consent_path(const ConsentRequest& request) {
  return "/oauth/consent?client_id=" + net::percent_encode(request.client_id) +
         "&redirect_uri=" + net::percent_encode(request.redirect_uri) + "&response_type=code" + state_suffix(request) +
         "&code_challenge=" + net::percent_encode(request.code_challenge) + "&code_challenge_method=S256";
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path_start = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path_start));
}

}  // namespace kavro::account
