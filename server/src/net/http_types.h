#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavro::net {

class BodyStream;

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
  // The value of the query parameter of that name, decoded as a form field (see parse_form).
  std::optional<std::string> query_param(std::string_view name) const;
  // The value of the first cookie of that name in the Cookie header ("a=1; b=2"), or an empty view.
  std::string_view cookie(std::string_view name) const;
  // The credentials of the Authorization header when it names `scheme` ("Bearer", "Bot"; any
  // case, RFC 9110 section 11.1), or an empty view.
  std::string_view credentials(std::string_view scheme) const;
};

// A body sent from a file as it is read, instead of from memory.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body is these bytes of a file (and `body` is not sent).
  std::optional<FileBody> file;
  // When set, the body is what the stream is given, sent as it comes with chunked transfer
  // coding, and the connection ends with it (`body` is not sent).
  std::shared_ptr<BodyStream> stream;

  HttpResponse& set_header(std::string name, std::string value);
  // Retry-After for a wait of `wait_ms`, in whole seconds rounded up, so the client never asks early.
  HttpResponse& set_retry_after(std::int64_t wait_ms);
  std::string_view header(std::string_view name) const;
};

// Whether a header may go on the wire as it is: a token for its name (RFC 9110, 5.1) and a
// value without control characters but tab. A CR or LF would end it and begin another header.
bool is_safe_header(std::string_view name, std::string_view value);

// `text` without the spaces and tabs HTTP allows around a header value or list item.
std::string_view trim_optional_whitespace(std::string_view text);

// The item of `rest` up to its first `separator` (all of it when there is none); `rest` keeps
// what follows that separator.
std::string_view take_item(std::string_view& rest, char separator);

// Percent-decodes a segment of a path ('+' stays '+'); nothing when an escape is malformed. A
// query or a form body is decoded by parse_form.
std::optional<std::string> percent_decode(std::string_view text);
// Percent-encodes a URL component: every byte but A-Z a-z 0-9 - . _ ~.
std::string percent_encode(std::string_view text);

// A JSON answer with that status.
HttpResponse make_json(int status, const nlohmann::json& body);
// The one error answer of the service: {"error": text} with that status.
HttpResponse make_error(int status, std::string_view text);

}  // namespace kavro::net
