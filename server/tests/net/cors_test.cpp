#include <gtest/gtest.h>

#include "net/cors.h"

namespace kavro::net {
namespace {

HttpRequest request(std::string method, HeaderList headers) {
  return {std::move(method), "/api/x", std::move(headers), {}, {}};
}

TEST(Cors, AnswersPreflightsOfAllowedOriginsOnly) {
  const CorsPolicy policy({"http://127.0.0.1:8470", "KAVRO://App/"});
  const auto allowed =
      policy.preflight(request("OPTIONS", {{"Origin", "kavro://app"},
                                           {"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "authorization, x-kavro-client-gen"}}));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 204);
  EXPECT_EQ(allowed->header("Access-Control-Allow-Origin"), "kavro://app");
  EXPECT_NE(allowed->header("Access-Control-Allow-Headers").find("X-Kavro-Client-Gen"), std::string_view::npos);
  EXPECT_NE(allowed->header("Access-Control-Allow-Methods").find("PATCH"), std::string_view::npos);
  EXPECT_TRUE(allowed->header("Access-Control-Allow-Credentials").empty());

  const auto refused = policy.preflight(
      request("OPTIONS", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"error":"Origin not allowed"})");

  EXPECT_FALSE(policy.preflight(request("OPTIONS", {{"Origin", "kavro://app"}}))) << "a plain OPTIONS is no preflight";
  EXPECT_FALSE(policy.preflight(request("GET", {{"Origin", "kavro://app"}})));
}

TEST(Cors, DecoratesAnswersForAllowedOrigins) {
  CorsPolicy policy;
  policy.allow("http://localhost:5173");
  HttpResponse allowed;
  policy.decorate("http://localhost:5173", allowed);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(allowed.header("Vary"), "Origin");
  for (const std::string_view origin : {"", "http://localhost:5174", "http://localhost:5173.evil.example", "null"}) {
    HttpResponse other;
    policy.decorate(origin, other);
    EXPECT_TRUE(other.headers.empty()) << origin;
  }
}

}  // namespace
}  // namespace kavro::net
