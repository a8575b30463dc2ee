#include "realtime/eio_http.h"

#include <nlohmann/json.hpp>

namespace kavro::realtime {
namespace {

std::string_view message_of(EioHttpError error) {
  switch (error) {
    case EioHttpError::unknown_transport:
      return "Transport unknown";
    case EioHttpError::unknown_sid:
      return "Session ID unknown";
    case EioHttpError::bad_handshake_method:
      return "Bad handshake method";
    case EioHttpError::bad_request:
      return "Bad request";
    case EioHttpError::forbidden:
      return "Forbidden";
    case EioHttpError::unsupported_protocol:
      return "Unsupported protocol version";
  }
  return "Bad request";
}

net::HttpResponse text_response(std::string body, const char* type) {
  net::HttpResponse response;
  response.set_header("Content-Type", type);
  response.set_header("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

}  // namespace

net::HttpResponse eio_error_response(EioHttpError error) {
  return net::make_json(error == EioHttpError::forbidden ? 403 : 400,
                        {{"code", static_cast<int>(error)}, {"message", std::string(message_of(error))}});
}

net::HttpResponse polling_response(std::string body) {
  return text_response(std::move(body), "text/plain; charset=UTF-8");
}

net::HttpResponse polling_ok() { return text_response("ok", "text/html"); }

}  // namespace kavro::realtime
