#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the handlers see it: Beast stays inside the server's own files.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query, as sent
  HeaderList headers;
  std::string body;

  // The first header of that name (case-insensitive), or an empty view.
  std::string_view header(std::string_view name) const;
  std::string_view path() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  HttpResponse& set_header(std::string name, std::string value);
};

}  // namespace kavro::net
