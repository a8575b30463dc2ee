#include "net/request_head.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <boost/asio/buffer.hpp>

#include "base/ascii.h"

namespace kavro::net {
namespace http = boost::beast::http;

bool header_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    if (base::iequals(trim_optional_whitespace(take_item(value, ',')), token)) return true;
  }
  return false;
}

bool is_websocket_upgrade(const HttpRequest& request) {
  return request.method == "GET" && header_has_token(request.header("Connection"), "upgrade") &&
         header_has_token(request.header("Upgrade"), "websocket");
}

std::optional<HttpRequest> parse_request_head(std::string_view bytes, std::size_t max_header_bytes) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(max_header_bytes));
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  const auto& head = parser.get();
  HttpRequest out;
  out.method = std::string(head.method_string());
  out.target = std::string(head.target());
  for (const auto& field : head) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

}  // namespace kavro::net
