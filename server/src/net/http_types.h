#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavro::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the handlers see it: Beast stays inside the server's own files.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query, as sent
  HeaderList headers;
  std::string body;
  std::string remote_address;  // the peer's IP address, for limits per address

  // The first header of that name (case-insensitive), or an empty view.
  std::string_view header(std::string_view name) const;
  std::string_view path() const;
  std::string_view query() const;
  // The percent-decoded value of the first query parameter of that name.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  HttpResponse& set_header(std::string name, std::string value);
  std::string_view header(std::string_view name) const;
};

bool iequals(std::string_view a, std::string_view b);

// Percent-decodes a URL component ('+' stays '+'); nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// A JSON answer with that status.
HttpResponse make_json(int status, const nlohmann::json& body);
// The one error answer of the service: {"error": text} with that status.
HttpResponse make_error(int status, std::string_view text);

}  // namespace kavro::net
