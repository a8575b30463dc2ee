#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "net/http_types.h"

namespace kavro::net {

// Serves the built web client from one folder, with Range requests. Paths that leave the folder
// are never opened. A file the build compressed beside it (NAME.br, NAME.gz) goes out in that form
// when the request's Accept-Encoding takes it, brotli first.
class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root);

  // Markup inserted into the head of index.html on every serve (the services meta tag).
  void set_index_head(std::string markup) { index_head_ = std::move(markup); }
  // Headers of every answer for index.html (its security policy).
  void set_index_headers(HeaderList headers) { index_headers_ = std::move(headers); }

  // A response for GET or HEAD of a file under the root, or nothing when no file matches.
  std::optional<HttpResponse> serve(const HttpRequest& request) const;

  // The file a request path names under the root, or nothing when the path is unsafe.
  std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string index_head_;
  HeaderList index_headers_;
};

// Whether an Accept-Encoding value takes that content coding (RFC 9110, 12.5.3): named, or "*",
// with a weight above zero.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// Percent-decodes a URL path; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode_path(std::string_view path);

}  // namespace kavro::net
