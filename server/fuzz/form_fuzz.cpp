// The decoding of what a browser sends (form bodies, cookies, query parameters) and of the web
// addresses others give us. Whatever decodes must encode back to itself: a value encoded and
// posted comes back as it was; an address's parts are pieces of it, and its origin parses alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "net/web_address.h"
#include "net/web_form.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const auto& [name, value] : net::parse_form(input)) {
    const auto again = net::parse_form(net::percent_encode(name) + "=" + net::percent_encode(value));
    if (again.size() != 1 || again.begin()->first != name || again.begin()->second != value) __builtin_trap();
  }
  net::HttpRequest cookies;
  cookies.headers.emplace_back("Cookie", std::string(input));
  // The name of the header's first cookie, and the names the services read.
  const auto first = input.substr(0, std::min(input.find('='), input.find(';')));
  for (const std::string_view name : {first, std::string_view("kavro_account"), std::string_view("kavro_csrf")}) {
    const auto value = cookies.cookie(name);
    if (value.find(';') != std::string_view::npos || value.ends_with(' ')) __builtin_trap();
  }

  net::HttpRequest request;
  request.target = "/signin?" + std::string(input);
  for (const auto* name : {"next", "client_id", "redirect_uri", "state", "code_challenge"}) {
    const auto value = request.query_param(name);
    if (!value) continue;
    net::HttpRequest encoded;
    encoded.target = "/x?" + std::string(name) + "=" + net::percent_encode(*value);
    if (encoded.query_param(name) != value) __builtin_trap();
  }
  if (const auto address = net::parse_web_address(input)) {
    const auto inside = [&](std::string_view part) {
      return part.empty() || (part.data() >= input.data() && part.data() + part.size() <= input.data() + input.size());
    };
    if (!input.starts_with(address->origin) || address->host.empty()) __builtin_trap();
    if (!inside(address->host) || !inside(address->port) || !inside(address->path)) __builtin_trap();
    const auto origin = net::parse_web_address(address->origin);
    if (!origin || origin->host != address->host || origin->port != address->port || origin->https != address->https)
      __builtin_trap();
  }
  if (const auto decoded = net::percent_decode(input)) {
    if (net::percent_decode(net::percent_encode(*decoded)) != decoded) __builtin_trap();
  }
  return 0;
}
