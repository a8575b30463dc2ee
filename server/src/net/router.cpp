#include "net/router.h"

#include <charconv>
#include <iostream>
#include <memory>

#include "net/json_text.h"

namespace kavro::net {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  return segments;
}

bool is_json(std::string_view content_type) { return content_type.find("application/json") != std::string_view::npos; }

}  // namespace

std::string_view RestRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::optional<std::int64_t> RestRequest::id_param(std::string_view name) const {
  const auto text = param(name);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

void Router::set_authenticator(BearerAuthenticator authenticator) { authenticator_ = std::move(authenticator); }

void Router::add(std::string method, std::string pattern, RestHandler handler, Access access) {
  Route route{std::move(method), std::move(pattern), {}, std::move(handler), {}, access};
  for (const auto segment : split_path(route.pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

void Router::add_deferred(std::string method, std::string pattern, DeferredRestHandler handler, Access access) {
  Route route{std::move(method), std::move(pattern), {}, {}, std::move(handler), access};
  for (const auto segment : split_path(route.pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

// A route that answers later answers here only when it does so at once.
std::optional<HttpResponse> Router::dispatch(const HttpRequest& request) const {
  auto answer = std::make_shared<std::optional<HttpResponse>>();
  if (!dispatch(request, HttpResponder([answer](HttpResponse response) { *answer = std::move(response); })))
    return std::nullopt;
  return std::move(*answer);
}

std::optional<Session> Router::authenticate(const HttpRequest& request) const {
  const auto token = request.credentials("Bearer");
  if (!authenticator_ || token.empty()) return std::nullopt;
  return authenticator_(token);
}

bool Router::dispatch(const HttpRequest& request, const HttpResponder& respond) const {
  const auto segments = split_path(request.path());
  const Route* found = nullptr;
  std::string allowed;
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::pair<std::string, std::string>> candidate;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const auto& expected = route.segments[i];
      if (expected.starts_with(':')) {
        auto decoded = percent_decode(segments[i]);
        if (!decoded || decoded->empty())
          match = false;
        else
          candidate.emplace_back(expected.substr(1), std::move(*decoded));
      } else {
        match = expected == segments[i];
      }
    }
    if (!match) continue;
    const bool head_as_get = request.method == "HEAD" && route.method == "GET";
    if (route.method == request.method || head_as_get) {
      found = &route;
      params = std::move(candidate);
      break;
    }
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
  }
  if (!found) {
    if (allowed.empty()) return false;
    auto response = make_error(405, "Method not allowed");
    response.set_header("Allow", allowed);
    respond(std::move(response));
    return true;
  }

  RestRequest rest{request, std::move(params), nullptr, std::nullopt};
  if (found->access == Access::signed_in) {
    rest.session = authenticate(request);
    if (!rest.session) {
      auto response = make_error(401, "Unauthorized");
      response.set_header("WWW-Authenticate", "Bearer");
      respond(std::move(response));
      return true;
    }
  }
  if (!request.body.empty() && is_json(request.header("Content-Type"))) {
    auto body = parse_json(request.body);
    if (!body) {
      respond(make_error(400, "Invalid JSON body"));
      return true;
    }
    rest.body = std::move(*body);
  }
  try {
    if (found->deferred) {
      found->deferred(rest, respond);
    } else {
      respond(found->handler(rest));
    }
  } catch (const std::exception& e) {
    // The pattern, not the path: paths may carry tokens.
    std::cerr << "kavro-server: [rest] " << found->method << " " << found->pattern << " failed: " << e.what() << "\n";
    respond(make_error(500, "Internal error"));
  }
  return true;
}

}  // namespace kavro::net
