#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_responder.h"
#include "net/http_types.h"
#include "net/session.h"

namespace kavro::net {

// One REST request as a handler sees it.
struct RestRequest {
  const HttpRequest& http;
  std::vector<std::pair<std::string, std::string>> params;  // the ":name" segments of the route
  nlohmann::json body;                                      // the JSON body; null when there is none
  std::optional<Session> session;                           // set on routes that need a signed-in user

  // A route parameter (percent-decoded), or an empty view.
  std::string_view param(std::string_view name) const;
  // A route parameter that must be a positive decimal id.
  std::optional<std::int64_t> id_param(std::string_view name) const;
};

using RestHandler = std::function<HttpResponse(RestRequest&)>;
// A route whose answer comes later (it asks another service first). The request is the handler's
// only during the call: whatever it needs later, it copies. It answers through `respond`, on the
// loop thread.
using DeferredRestHandler = std::function<void(RestRequest&, HttpResponder respond)>;
// Maps a bearer token to its session, or nothing when the token is unknown, expired or revoked.
using BearerAuthenticator = std::function<std::optional<Session>(std::string_view token)>;

enum class Access { signed_in, anonymous };

// Routes by method and path pattern ("/api/servers/:id/channels"). Handlers return their answer
// and may throw; JSON bodies are parsed and bearer tokens checked before a handler runs.
class Router {
 public:
  void set_authenticator(BearerAuthenticator authenticator);
  void add(std::string method, std::string pattern, RestHandler handler, Access access = Access::signed_in);
  void add_deferred(std::string method, std::string pattern, DeferredRestHandler handler,
                    Access access = Access::signed_in);

  // The answer of the matching route, or nothing when no route's pattern matches the path
  // (so that the caller can try static files). A path that matches with another method
  // gets 405.
  std::optional<HttpResponse> dispatch(const HttpRequest& request) const;
  // The same through `respond`, for routes of either kind; false when no route's pattern matches
  // (and `respond` is left to the caller).
  bool dispatch(const HttpRequest& request, const HttpResponder& respond) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    RestHandler handler;
    DeferredRestHandler deferred;
    Access access;
  };
  std::optional<Session> authenticate(const HttpRequest& request) const;

  std::vector<Route> routes_;
  BearerAuthenticator authenticator_;
};

}  // namespace kavro::net
