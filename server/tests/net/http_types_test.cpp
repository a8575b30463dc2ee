#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_types.h"

namespace kavro::net {
namespace {

TEST(HttpResponse, RetryAfterRoundsTheWaitUpToWholeSeconds) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {1, "1"}, {999, "1"}, {1000, "1"}, {1001, "2"}, {59'001, "60"}, {60'000, "60"},
  };
  for (const auto& [wait_ms, seconds] : cases) {
    HttpResponse response;
    response.set_retry_after(wait_ms);
    EXPECT_EQ(response.header("Retry-After"), seconds) << wait_ms;
  }
}

TEST(HttpResponse, RetryAfterReplacesAnEarlierOne) {
  HttpResponse response;
  response.set_retry_after(5'000).set_retry_after(2'500);
  ASSERT_EQ(response.headers.size(), 1U);
  EXPECT_EQ(response.header("Retry-After"), "3");
}

TEST(HttpRequest, FindsACookieByItsWholeName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"link=abc", "abc"},
      {"a=1; link=abc; b=2", "abc"},
      {"a=1;link=abc", "abc"},   // no space after the separator
      {"link=abc ;b=2", "abc"},  // blanks around a pair are not part of it
      {"link=first; link=second", "first"},
      {"link=", ""},
      {"link=a=b", "a=b"},  // only the first '=' ends the name
      {"linked=abc", ""},   // a longer name is another cookie
      {"xlink=abc", ""},
      {"link", ""},             // no value at all
      {"=abc; link=ok", "ok"},  // a pair without a name is skipped
      {"", ""},
  };
  for (const auto& [header, expected] : cases) {
    HttpRequest request;
    request.headers = {{"Cookie", std::string(header)}};
    EXPECT_EQ(request.cookie("link"), expected) << header;
  }
}

TEST(HttpRequest, AskedForACookieWithoutACookieHeaderFindsNone) {
  HttpRequest request;
  request.headers = {{"Set-Cookie", "link=abc"}};
  EXPECT_EQ(request.cookie("link"), "");
}

// A query is read as a form is: '+' is a space there, as URLSearchParams and HTML forms write it.
TEST(HttpRequest, ReadsAQueryParameterAsAFormField) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/signin?next=/a%2Fb", "/a/b"},
      {"/api/gifs/search?limit=5&next=funny+cat", "funny cat"},
      {"/x?next=a%2Bb", "a+b"},
      {"/x?other=1&next=", ""},
      {"/x?next", ""},
      {"/x?next=first&next=second", "first"},
      {"/x?next=%zz&next=kept", "kept"},  // a malformed field is dropped, not the name
      {"/x?ne%78t=by+name", "by name"},   // names are decoded too
      {"/x?nexts=1&xnext=2", std::nullopt},
      {"/x?next=%4", std::nullopt},
      {"/x", std::nullopt},
  };
  for (const auto& [target, expected] : cases) {
    HttpRequest request;
    request.target = std::string(target);
    EXPECT_EQ(request.query_param("next"), expected) << target;
  }
}

TEST(HttpRequest, ReadsTheCredentialsOfTheAuthorizationSchemeAsked) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"},  // schemes are case-insensitive
      {"BEARER a b", "a b"}, {"Bearer ", ""},       {"Bearer", ""}, {"Bearerabc", ""},
      {"Bot abc", ""},       {"Basic YTpi", ""},    {"", ""},
  };
  for (const auto& [header, expected] : cases) {
    HttpRequest request;
    request.headers = {{"Authorization", std::string(header)}};
    EXPECT_EQ(request.credentials("Bearer"), expected) << header;
  }
  HttpRequest bot;
  bot.headers = {{"authorization", "Bot t0k"}};
  EXPECT_EQ(bot.credentials("Bot"), "t0k");
  EXPECT_EQ(bot.credentials("Bearer"), "");
}

}  // namespace
}  // namespace kavro::net
