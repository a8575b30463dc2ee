#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace kavro::net {

// Cross-origin access for the configured web client origins (the page served by the chat
// service, the desktop host's embedded origin, development servers). Only the origins listed
// get the headers; there are no cookies, so credentials are never allowed.
class CorsPolicy {
 public:
  CorsPolicy() = default;
  explicit CorsPolicy(const std::vector<std::string>& origins);

  // Origins are compared as the browser serializes them; a trailing slash is dropped.
  void allow(std::string_view origin);
  bool allows(std::string_view origin) const;

  // The answer to a preflight (OPTIONS with Access-Control-Request-Method), or nothing for any
  // other request.
  std::optional<HttpResponse> preflight(const HttpRequest& request) const;
  // Adds the headers for the request's Origin, when it is allowed, to an answer.
  void decorate(std::string_view origin, HttpResponse& response) const;

 private:
  std::vector<std::string> origins_;
};

}  // namespace kavro::net
