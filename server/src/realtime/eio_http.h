#pragma once

#include <string_view>

#include "net/http_types.h"

namespace kavro::realtime {

// The error answers of Engine.IO's HTTP side, with its codes and texts.
enum class EioHttpError {
  unknown_transport = 0,
  unknown_sid = 1,
  bad_handshake_method = 2,
  bad_request = 3,
  forbidden = 4,
  unsupported_protocol = 5,
};

net::HttpResponse eio_error_response(EioHttpError error);
// A polling GET answer: the payload as text.
net::HttpResponse polling_response(std::string body);
// A polling POST answer.
net::HttpResponse polling_ok();

}  // namespace kavro::realtime
