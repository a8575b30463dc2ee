#include "net/cors.h"

#include <algorithm>

#include "base/ascii.h"

namespace kavro::net {
namespace {

std::string normalize(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return base::ascii_lower(origin);
}

constexpr std::string_view kMethods = "GET, HEAD, POST, PUT, PATCH, DELETE";
constexpr std::string_view kHeaders = "Accept, Authorization, Content-Type, X-Kavro-Client-Gen";

}  // namespace

CorsPolicy::CorsPolicy(const std::vector<std::string>& origins) {
  for (const auto& origin : origins) allow(origin);
}

void CorsPolicy::allow(std::string_view origin) {
  auto normalized = normalize(origin);
  if (normalized.empty() || allows(normalized)) return;
  origins_.push_back(std::move(normalized));
}

bool CorsPolicy::allows(std::string_view origin) const {
  if (origin.empty()) return false;
  const auto normalized = normalize(origin);
  return std::find(origins_.begin(), origins_.end(), normalized) != origins_.end();
}

std::optional<HttpResponse> CorsPolicy::preflight(const HttpRequest& request) const {
  if (request.method != "OPTIONS" || request.header("Access-Control-Request-Method").empty()) return std::nullopt;
  const auto origin = request.header("Origin");
  if (!allows(origin)) return make_error(403, "Origin not allowed");
  HttpResponse response;
  response.status = 204;
  response.set_header("Access-Control-Allow-Origin", std::string(origin));
  response.set_header("Access-Control-Allow-Methods", std::string(kMethods));
  response.set_header("Access-Control-Allow-Headers", std::string(kHeaders));
  response.set_header("Access-Control-Max-Age", "600");
  response.set_header("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  return response;
}

void CorsPolicy::decorate(std::string_view origin, HttpResponse& response) const {
  if (!allows(origin)) return;
  response.set_header("Access-Control-Allow-Origin", std::string(origin));
  response.set_header("Vary", "Origin");
}

}  // namespace kavro::net
