#include "app/services.h"

#include <functional>
#include <optional>

#include "net/index_page.h"

namespace kavro::app {
namespace {

constexpr std::size_t kRestBodyLimit = 1024 * 1024;

using Fallback = std::function<std::optional<net::HttpResponse>(const net::HttpRequest&)>;

// One listener's dispatch: CORS preflights, then the realtime path, then `rest`; what nothing
// answers is a JSON 404. Every answer gets the CORS headers of its origin.
net::HttpService listener_service(realtime::Realtime* realtime, const net::CorsPolicy& cors, Fallback rest) {
  net::HttpService service;
  service.handle = [realtime, &cors, rest = std::move(rest)](net::HttpRequest request, net::HttpResponder respond) {
    if (auto preflight = cors.preflight(request)) return respond(std::move(*preflight));
    auto answer = respond.decorated([&cors, origin = std::string(request.header("Origin"))](
                                        net::HttpResponse& response) { cors.decorate(origin, response); });
    if (realtime && realtime->handles(request.path())) return realtime->handle_http(request, std::move(answer));
    if (rest) {
      if (auto response = rest(request)) return answer(std::move(*response));
    }
    answer(net::make_error(404, "Not found"));
  };
  if (realtime) {
    service.upgrade = [realtime](const net::HttpRequest& request) -> net::UpgradeResult {
      if (realtime->handles(request.path())) return realtime->handle_upgrade(request);
      return net::make_error(404, "Not found");
    };
  }
  service.body_limit = [realtime](std::string_view path) {
    return realtime && realtime->handles(path) ? realtime->max_payload() : kRestBodyLimit;
  };
  return service;
}

// Until accounts exist nobody can sign in, so every realtime connection is refused.
void refuse_everyone(realtime::Realtime& realtime) {
  realtime.of("/").set_authenticator(
      [](const realtime::ConnectRequest&) -> realtime::AuthResult { return realtime::Refusal{"Unauthorized"}; });
}

}  // namespace

Services::Services(net::EventLoop& loop, const ServerConfig& config)
    : web_(config.web_root), cors_(config.web_origins), chat_realtime_(loop), voice_realtime_(loop) {
  refuse_everyone(chat_realtime_);
  refuse_everyone(voice_realtime_);

  chat_ = std::make_unique<net::HttpServer>(
      loop, config.chat.host, config.chat.port,
      listener_service(&chat_realtime_, cors_,
                       [this](const net::HttpRequest& request) -> std::optional<net::HttpResponse> {
                         if (request.path().starts_with("/api/")) {
                           return chat_router_.dispatch(request).value_or(net::make_error(404, "Not found"));
                         }
                         return web_.serve(request);
                       }));
  voice_ = std::make_unique<net::HttpServer>(loop, config.voice.host, config.voice.port,
                                             listener_service(&voice_realtime_, cors_, nullptr));
  account_ = std::make_unique<net::HttpServer>(loop, config.account.host, config.account.port,
                                               listener_service(nullptr, cors_, nullptr));

  urls_ = {chat_->base_url(), voice_->base_url(), account_->base_url()};
  // The page the chat listener serves talks to the voice listener from its own origin.
  cors_.allow(urls_.chat);
  web_.set_index_head(net::services_meta_tag(urls_));
}

Services::~Services() { stop(); }

void Services::stop() {
  chat_realtime_.close_all();
  voice_realtime_.close_all();
  chat_->stop();
  voice_->stop();
  account_->stop();
}

}  // namespace kavro::app
