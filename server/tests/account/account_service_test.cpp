#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "account/account_pages.h"
#include "account/account_service.h"
#include "account/auth_codes.h"
#include "net/html_page.h"
#include "net/http_types.h"
#include "net/web_form.h"
#include "support/manual_clock.h"
#include "support/test_database.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::account {
namespace {

constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const OAuthClient kClient{"kavro-desktop", "http://127.0.0.1:8470/callback"};

std::string consent_query(std::string_view client_id = "kavro-desktop") {
  return "client_id=" + std::string(client_id) + "&redirect_uri=" + net::percent_encode(kClient.redirect_uri) +
         "&response_type=code&state=manual&code_challenge=" + std::string(kChallenge) + "&code_challenge_method=S256";
}

std::string form_of(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + net::percent_encode(value);
  return body;
}

class AccountServiceTest : public ::testing::Test {
 protected:
  // One browser: its cookies, and the form token of the last page it was shown.
  struct Browser {
    std::map<std::string, std::string> cookies;
    std::string csrf;
    std::string address = "192.0.2.1";
  };

  net::HttpResponse send(Browser& browser, std::string method, std::string target, std::string body = {}) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.remote_address = browser.address;
    std::string cookie;
    for (const auto& [name, value] : browser.cookies) cookie += name + "=" + value + "; ";
    if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);

    std::optional<net::HttpResponse> answer;
    service_.handle(request, net::HttpResponder([&](net::HttpResponse r) { answer = std::move(r); }));
    loop_.run_until([&] { return answer.has_value(); });
    for (const auto& [name, value] : answer->headers) {
      if (name != "Set-Cookie") continue;
      const auto eq = value.find('=');
      const auto end = value.find(';');
      const auto cookie_value = value.substr(eq + 1, end - eq - 1);
      if (value.find("Max-Age=0") != std::string::npos)
        browser.cookies.erase(value.substr(0, eq));
      else
        browser.cookies[value.substr(0, eq)] = cookie_value;
    }
    const std::string marker = "name=\"csrf\" value=\"";
    if (const auto at = answer->body.find(marker); at != std::string::npos) {
      const auto start = at + marker.size();
      browser.csrf = answer->body.substr(start, answer->body.find('"', start) - start);
    }
    return *answer;
  }

  net::HttpResponse sign_up(Browser& browser, const std::string& username, const std::string& next = {}) {
    send(browser, "GET", "/signup");
    return send(browser, "POST", "/signup",
                form_of({{"csrf", browser.csrf},
                         {"next", next},
                         {"username", username},
                         {"display_name", "River Song"},
                         {"password", "correct horse"}}));
  }

  net::HttpResponse decide(Browser& browser, std::string_view decision) {
    send(browser, "GET", "/oauth/consent?" + consent_query());
    return send(browser, "POST", "/oauth/consent",
                form_of({{"csrf", browser.csrf},
                         {"client_id", "kavro-desktop"},
                         {"redirect_uri", kClient.redirect_uri},
                         {"response_type", "code"},
                         {"state", "manual"},
                         {"code_challenge", std::string(kChallenge)},
                         {"code_challenge_method", "S256"},
                         {"decision", std::string(decision)}}));
  }

  testing::TestDatabase data_;
  testing::ManualClock clock_;
  testing::ThreadSafeScheduler loop_;
  AccountService service_{loop_, data_.db(), AccountServiceConfig{kClient, "form key", {1, 8192}, 10}, clock_.clock()};
};

TEST_F(AccountServiceTest, SignUpThenAllowSendsACodeForThatUserToTheCallback) {
  Browser browser;
  const auto consent = send(browser, "GET", "/oauth/consent?" + consent_query());
  ASSERT_EQ(consent.status, 303);
  const std::string to_sign_in(consent.header("Location"));
  EXPECT_TRUE(to_sign_in.starts_with("/signin?next=%2Foauth%2Fconsent%3Fclient_id%3Dkavro-desktop")) << to_sign_in;

  const auto next = "/oauth/consent?" + consent_query();
  const auto created = sign_up(browser, "river.song", next);
  ASSERT_EQ(created.status, 303) << created.body;
  EXPECT_EQ(created.header("Location"), next);
  ASSERT_TRUE(browser.cookies.contains("kavro_account"));

  const auto page = send(browser, "GET", next);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("River Song"), std::string::npos);
  EXPECT_NE(page.header("Content-Security-Policy").find("form-action 'self' http://127.0.0.1:8470"), std::string::npos);

  const auto approved = decide(browser, "approve");
  ASSERT_EQ(approved.status, 303);
  const std::string location(approved.header("Location"));
  const std::string prefix = "http://127.0.0.1:8470/callback?code=";
  const std::string suffix = "&state=manual";
  ASSERT_TRUE(location.starts_with(prefix) && location.ends_with(suffix)) << location;
  const auto code = location.substr(prefix.size(), location.size() - prefix.size() - suffix.size());
  EXPECT_GE(code.size(), 22u);
  AuthCodes codes(data_.db(), clock_.clock());
  const auto user = UserStore(data_.db()).find_by_username("river.song");
  EXPECT_EQ(std::get<std::int64_t>(codes.exchange(code, "kavro-desktop", kClient.redirect_uri, kVerifier)), user->id);

  EXPECT_EQ(decide(browser, "deny").header("Location"),
            "http://127.0.0.1:8470/callback?error=access_denied&state=manual");
}

// The client tells users to sign in "with your Mirvo account": these pages are that service's,
// in the client's accent.
TEST_F(AccountServiceTest, PagesGoByTheAccountServiceNameTheClientGives) {
  Browser browser;
  const auto page = send(browser, "GET", "/signin");
  for (const auto* part :
       {"<title>Sign in · Mirvo</title>", "<span class=\"mark\">M</span>irvo", "Use your Mirvo account."}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.body.find("Kavro account"), std::string::npos);
  EXPECT_NE(net::page_stylesheet().find("--accent: #ff6b2b"), std::string_view::npos);
}

TEST_F(AccountServiceTest, ABadConsentRequestIsRefusedOnThePageWithoutARedirect) {
  Browser browser;
  sign_up(browser, "river.song");
  for (const auto& query : {consent_query("evil-app"),
                            std::string("client_id=kavro-desktop&redirect_uri=http%3A%2F%2Fevil.example%2Fcallback"
                                        "&response_type=code&code_challenge=") +
                                std::string(kChallenge) + "&code_challenge_method=S256"}) {
    const auto refused = send(browser, "GET", "/oauth/consent?" + query);
    EXPECT_EQ(refused.status, 400) << query;
    EXPECT_EQ(refused.header("Location"), "") << query;
  }
}

TEST_F(AccountServiceTest, FormPostsWithoutTheTokenOfTheirOwnCookieAreRefused) {
  Browser attacker;
  send(attacker, "GET", "/signup");
  const struct {
    const char* name;
    bool keep_cookie;
    std::string token;
  } cases[] = {
      {"no token", true, ""},
      {"a wrong token", true, std::string(64, '0')},
      {"another browser's token", true, attacker.csrf},
      {"no cookie", false, attacker.csrf},
  };
  for (const auto& c : cases) {
    Browser victim;
    send(victim, "GET", "/signup");
    if (!c.keep_cookie) victim.cookies.clear();
    const auto refused = send(
        victim, "POST", "/signup",
        form_of({{"csrf", c.token}, {"username", "victim"}, {"display_name", "V"}, {"password", "correct horse"}}));
    EXPECT_EQ(refused.status, 403) << c.name;
    EXPECT_EQ(refused.header("Location"), "") << c.name;
  }
  EXPECT_FALSE(UserStore(data_.db()).find_by_username("victim"));

  // Approving needs the token too: a cross-site form cannot mint a code for a signed-in user.
  Browser user;
  sign_up(user, "river.song");
  const auto forged = send(user, "POST", "/oauth/consent",
                           form_of({{"client_id", "kavro-desktop"},
                                    {"redirect_uri", kClient.redirect_uri},
                                    {"response_type", "code"},
                                    {"code_challenge", std::string(kChallenge)},
                                    {"code_challenge_method", "S256"},
                                    {"decision", "approve"}}));
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(data_.db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM auth_codes")->int64(0); }),
            0);
}

// The attack: a link to the sign-in page whose next value carries a line break, so that the
// redirect after signing in sets a cookie of the attacker's choosing (session fixation).
TEST_F(AccountServiceTest, ANextValueIsFollowedOnlyWhenItIsAPlainConsentLink) {
  Browser browser;
  sign_up(browser, "river.song");
  const std::string good = "/oauth/consent?" + consent_query();
  const struct {
    const char* name;
    std::string next;  // as sent in the query, already percent-encoded
    std::string location;
  } cases[] = {
      {"our own consent link", net::percent_encode(good), good},
      {"CR LF and a cookie", "/oauth/consent?x%0d%0aSet-Cookie:%20kavro_account=attacker", "/"},
      {"a lone LF", "/oauth/consent?x%0aLocation:%20http://evil.example", "/"},
      {"a NUL", "/oauth/consent?x%00y", "/"},
      {"a quote and markup", "/oauth/consent?x%22%3E%3Cscript%3E", "/"},
      {"another page", "%2Foauth%2Fconsentx", "/"},
      {"another site", "%2F%2Fevil.example%2Foauth%2Fconsent%3F", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = send(browser, "GET", "/signin?next=" + c.next);
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), c.location);
    for (const auto& [name, value] : answer.headers) {
      EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
      EXPECT_EQ(value.find("attacker"), std::string::npos) << name;
    }
  }
  // Signing in with such a next goes home as well.
  Browser other;
  send(other, "GET", "/signin");
  const auto signed_in =
      send(other, "POST", "/signin",
           "csrf=" + other.csrf + "&username=river.song&password=correct+horse&next=%2Foauth%2Fconsent%3Fx%0D%0AX%3Ay");
  EXPECT_EQ(signed_in.status, 303);
  EXPECT_EQ(signed_in.header("Location"), "/");
}

TEST_F(AccountServiceTest, SignInChecksThePasswordAndTheBan_AndIsRateLimited) {
  Browser owner;
  sign_up(owner, "river.song");
  const auto attempt = [&](Browser& b, const std::string& username, const std::string& password) {
    send(b, "GET", "/signin");
    return send(b, "POST", "/signin", form_of({{"csrf", b.csrf}, {"username", username}, {"password", password}}));
  };
  Browser browser;
  browser.address = "192.0.2.7";
  EXPECT_EQ(attempt(browser, "river.song", "wrong password").status, 401);
  EXPECT_EQ(attempt(browser, "nobody", "correct horse").status, 401);
  const auto good = attempt(browser, "River.Song", "correct horse");
  EXPECT_EQ(good.status, 303);
  EXPECT_EQ(good.header("Location"), "/");
  const auto session_cookie = std::find_if(good.headers.begin(), good.headers.end(), [](const auto& header) {
    return header.first == "Set-Cookie" && header.second.starts_with("kavro_account=");
  });
  ASSERT_NE(session_cookie, good.headers.end());
  EXPECT_NE(session_cookie->second.find("; HttpOnly; SameSite=Lax"), std::string::npos);

  UserStore(data_.db()).ban("river.song", "spam");
  Browser other;
  other.address = "192.0.2.8";
  EXPECT_EQ(attempt(other, "river.song", "correct horse").status, 403);

  Browser flood;
  flood.address = "192.0.2.9";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(attempt(flood, "river.song", "wrong").status, 401) << i;
  const auto limited = attempt(flood, "river.song", "wrong");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "60");
  clock_.advance(60'000);
  EXPECT_EQ(attempt(flood, "river.song", "wrong").status, 401);
}

TEST_F(AccountServiceTest, SignUpEnforcesTheRules) {
  Browser browser;
  sign_up(browser, "river.song");
  const struct {
    const char* name;
    std::string username;
    std::string display_name;
    std::string password;
    int status;
  } cases[] = {
      {"taken", "river.song", "R", "correct horse", 409},
      {"taken in capitals", "RIVER.SONG", "R", "correct horse", 400},
      {"short name", "ab", "A", "correct horse", 400},
      {"blank display name", "amy", "   ", "correct horse", 400},
      {"short password", "amy", "Amy", "1234567", 400},
  };
  for (const auto& c : cases) {
    Browser b;
    send(b, "GET", "/signup");
    const auto answer = send(
        b, "POST", "/signup",
        form_of(
            {{"csrf", b.csrf}, {"username", c.username}, {"display_name", c.display_name}, {"password", c.password}}));
    EXPECT_EQ(answer.status, c.status) << c.name;
  }
  EXPECT_NE(sign_up(browser, "river.song").body.find("That username is taken."), std::string::npos);
}

}  // namespace
}  // namespace kavro::account
