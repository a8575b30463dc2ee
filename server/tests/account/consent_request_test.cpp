#include <gtest/gtest.h>

#include <map>

#include "account/consent_request.h"

namespace kavro::account {
namespace {

const OAuthClient kClient{"kavro-desktop", "http://127.0.0.1:8470/callback"};
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

using Params = std::map<std::string, std::string, std::less<>>;

Params good() {
  return {{"client_id", "kavro-desktop"},
          {"redirect_uri", kClient.redirect_uri},
          {"response_type", "code"},
          {"state", "manual"},
          {"code_challenge", std::string(kChallenge)},
          {"code_challenge_method", "S256"}};
}

std::variant<ConsentRequest, ConsentProblem> check(const Params& params) {
  return check_consent_request(
      [&](std::string_view name) -> std::optional<std::string> {
        if (const auto found = params.find(name); found != params.end()) return found->second;
        return std::nullopt;
      },
      kClient);
}

TEST(ConsentRequest, AcceptsTheClientsOwnRequest) {
  const auto request = std::get<ConsentRequest>(check(good()));
  EXPECT_EQ(request.state, "manual");
  EXPECT_EQ(approval_redirect(request, "abc"), "http://127.0.0.1:8470/callback?code=abc&state=manual");
  EXPECT_EQ(denial_redirect(request), "http://127.0.0.1:8470/callback?error=access_denied&state=manual");
  EXPECT_EQ(origin_of(kClient.redirect_uri), "http://127.0.0.1:8470");
  // The page's own address leads back to the same request.
  const auto path = consent_path(request);
  EXPECT_TRUE(path.starts_with("/oauth/consent?client_id=kavro-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A8470"));
}

TEST(ConsentRequest, RefusesEveryOtherClientAddressOrProof) {
  const struct {
    const char* name;
    const char* key;
    std::optional<std::string> value;  // nothing: the parameter is left out
  } cases[] = {
      {"another client", "client_id", "evil-app"},
      {"no client", "client_id", std::nullopt},
      {"another host", "redirect_uri", "http://evil.example/callback"},
      {"another path", "redirect_uri", "http://127.0.0.1:8470/callback/x"},
      {"an added query", "redirect_uri", "http://127.0.0.1:8470/callback?next=evil"},
      {"another scheme", "redirect_uri", "https://127.0.0.1:8470/callback"},
      {"an implicit grant", "response_type", "token"},
      {"a plain challenge", "code_challenge_method", "plain"},
      {"no method", "code_challenge_method", std::nullopt},
      {"no challenge", "code_challenge", std::nullopt},
      {"a short challenge", "code_challenge", std::string(kChallenge.substr(1))},
      {"a challenge off the alphabet", "code_challenge", std::string(42, 'a') + "="},
      {"a huge state", "state", std::string(600, 's')},
  };
  for (const auto& c : cases) {
    auto params = good();
    if (c.value)
      params[c.key] = *c.value;
    else
      params.erase(c.key);
    EXPECT_TRUE(std::holds_alternative<ConsentProblem>(check(params))) << c.name;
  }
}

TEST(ConsentRequest, TheStateGoesBackEncoded) {
  auto params = good();
  params["state"] = "a b&code=planted";
  const auto request = std::get<ConsentRequest>(check(params));
  EXPECT_EQ(approval_redirect(request, "c0de"),
            "http://127.0.0.1:8470/callback?code=c0de&state=a%20b%26code%3Dplanted");
}

}  // namespace
}  // namespace kavro::account
