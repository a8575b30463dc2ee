// The head of an HTTP request as the listeners read it, and what is decided on it alone: the
// WebSocket upgrade, the path and its query, the file a path names. A path never leaves the
// web root, and no header that may go out carries a line break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "net/request_head.h"
#include "net/static_files.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const net::StaticFiles files("/srv/kavro-web");

  const auto request = net::parse_request_head(input, 16 * 1024);
  if (!request) return 0;
  net::is_websocket_upgrade(*request);
  request->query_param("sid");
  request->query_param("EIO");
  request->header("Authorization");
  for (const auto& [name, value] : request->headers) {
    // What the parser took as one header never holds the end of a line.
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      __builtin_trap();
  }
  if (const auto file = files.resolve(request->path())) {
    const auto relative = file->lexically_relative(files.root());
    if (relative.empty() || *relative.begin() == "..") __builtin_trap();
    for (const auto& part : relative) {
      if (part == ".." || part == ".") __builtin_trap();
    }
  }
  // A part of the request echoed into an answer's header passes the check only without line breaks.
  for (const std::string_view echoed : {request->path(), request->query()}) {
    if (net::is_safe_header("Location", echoed) && echoed.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
