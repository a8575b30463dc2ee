#include "app/services.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/chat_areas.h"
#include "chat/bots/bot_gateway.h"
#include "chat/media/media_files.h"
#include "chat/session/callback_page.h"
#include "chat/session/handshake.h"
#include "net/index_page.h"
#include "service/request_binding.h"
#include "store/schema/schema.h"

namespace kavro::app {
namespace {

constexpr std::size_t kRestBodyLimit = 1024 * 1024;

// What a listener answers past CORS and the realtime path.
using Handler = std::function<void(const net::HttpRequest&, net::HttpResponder)>;

// One listener's dispatch: CORS preflights, then the realtime path, then `handler`; without a
// handler everything else is a JSON 404. Every answer gets the CORS headers of its origin.
net::HttpService listener_service(realtime::Realtime* realtime, const net::CorsPolicy& cors, Handler handler) {
  net::HttpService service;
  service.handle = [realtime, &cors, handler = std::move(handler)](net::HttpRequest request,
                                                                   net::HttpResponder respond) {
    if (auto preflight = cors.preflight(request)) return respond(std::move(*preflight));
    auto answer = respond.decorated([&cors, origin = std::string(request.header("Origin"))](
                                        net::HttpResponse& response) { cors.decorate(origin, response); });
    if (realtime && realtime->handles(request.path())) return realtime->handle_http(request, std::move(answer));
    if (handler) return handler(request, std::move(answer));
    answer(net::make_error(404, "Not found"));
  };
  if (realtime) {
    service.upgrade = [realtime](const net::HttpRequest& request) -> net::UpgradeResult {
      if (realtime->handles(request.path())) return realtime->handle_upgrade(request);
      return net::make_error(404, "Not found");
    };
  }
  const auto realtime_target = [realtime](std::string_view target) {
    return realtime && realtime->handles(target.substr(0, target.find('?')));
  };
  service.body_limit = [realtime, realtime_target](std::string_view target) {
    return realtime_target(target) ? realtime->body_limit(target) : kRestBodyLimit;
  };
  service.body_refused = [realtime, realtime_target](std::string_view target) {
    if (realtime_target(target)) realtime->body_refused(target);
  };
  return service;
}

store::SqliteOptions database_options(const ServerConfig& config) {
  return {.file = store::database_file(config.data_dir)};
}

// An upload's bytes travel as one binary attachment, so a signed-in chat socket takes binary
// messages as large as an upload; text messages and polling bodies keep the small limit.
chat::MediaLimits media_limits(const ServerConfig& config) {
  chat::MediaLimits limits;
  limits.quota_bytes = config.media_quota_mb * 1024 * 1024;
  return limits;
}

// Without a cap of its own, a listener keeps its defaults.
net::HttpLimits listener_limits(const ServerConfig& config) {
  net::HttpLimits limits;
  if (config.max_connections) limits.max_connections = *config.max_connections;
  return limits;
}

realtime::RealtimeOptions realtime_options(const ServerConfig& config) {
  realtime::RealtimeOptions options;
  if (config.max_connections) options.engine.max_sessions = *config.max_connections;
  return options;
}

realtime::RealtimeOptions chat_realtime_options(const ServerConfig& config, const chat::MediaLimits& media) {
  auto options = realtime_options(config);
  options.engine.max_binary_payload = chat::MediaFiles::max_upload_frame(media);
  return options;
}

}  // namespace

Services::Services(net::EventLoop& loop, const ServerConfig& config)
    : db_(database_options(config), store::service_schema()),
      web_(config.web_root),
      client_versions_(client_version_path(config)),
      installers_(config.installer_dir),
      cors_(config.web_origins),
      chat_realtime_(loop, chat_realtime_options(config, media_limits(config))),
      voice_realtime_(loop, realtime_options(config)),
      outbound_(loop, {.ca_file = config.outbound_ca_file.string(), .allow_loopback = config.outbound_allow_loopback}) {
  chat_ = std::make_unique<net::HttpServer>(
      loop, config.chat.host, config.chat.port,
      listener_service(&chat_realtime_, cors_,
                       [this](const net::HttpRequest& request, net::HttpResponder respond) {
                         // REST under /api/, and the few pages of the service itself (invite links).
                         if (chat_router_.dispatch(request, respond)) return;
                         if (request.path().starts_with("/api/")) return respond(net::make_error(404, "Not found"));
                         if (auto installer = installers_.serve(request)) return respond(std::move(*installer));
                         if (auto page = chat::serve_callback(request)) return respond(std::move(*page));
                         respond(web_.serve(request).value_or(net::make_error(404, "Not found")));
                       }),
      listener_limits(config));
  voice_ =
      std::make_unique<net::HttpServer>(loop, config.voice.host, config.voice.port,
                                        listener_service(&voice_realtime_, cors_, nullptr), listener_limits(config));
  media_ = std::make_unique<voice::MediaForwarding>(
      loop, voice_realtime_.of("/"),
      voice::MediaOptions{config.voice.host, config.media_port, config.announced_addresses});
  account_ = std::make_unique<net::HttpServer>(
      loop, config.account.host, config.account.port,
      listener_service(nullptr, cors_,
                       [this](const net::HttpRequest& request, net::HttpResponder respond) {
                         accounts_->handle(request, std::move(respond));
                       }),
      listener_limits(config));
  urls_ = {chat_->base_url(), voice_->base_url(), account_->base_url(), config.public_url};

  const account::OAuthClient client{std::string(kOAuthClientId), urls_.chat + "/callback"};
  sessions_ = std::make_unique<chat::SessionService>(db_, client);
  accounts_ = std::make_unique<account::AccountService>(
      loop, db_, account::AccountServiceConfig{client, derived_key(config, "kavro account form tokens")});
  sessions_->add_routes(chat_router_);
  chat::add_client_version_route(chat_router_, client_versions_);
  chat_router_.set_authenticator([this](std::string_view token) { return sessions_->authenticate(token); });
  chat_realtime_.of("/").set_authenticator(chat::bot_gateway_handshake(db_, chat::chat_handshake(*sessions_)));
  voice_realtime_.of("/").set_authenticator(chat::voice_handshake(*sessions_));
  direct_call_logs_ = std::make_unique<chat::DirectCallLogs>(db_, chat_realtime_.of("/"));
  bind_chat_areas(
      {.db = db_,
       .chat = chat_realtime_.of("/"),
       .router = chat_router_,
       .workers = loop.workers(),
       .loop = loop,
       .outbound = outbound_,
       .config = config,
       .chat_url = urls_.public_chat.empty() ? urls_.chat : urls_.public_chat,
       .media = {config.data_dir / "media", derived_key(config, "kavro media tokens"), media_limits(config)},
       .grants = call_log_grants_,
       .direct_logs = *direct_call_logs_,
       .call_rights = call_rights_});
  voice_service_ = voice::bind_voice(db_, voice_realtime_.of("/"), media_->signalling(), call_rights_, call_log_grants_,
                                     *direct_call_logs_, chat::online_in(chat_realtime_.of("/")),
                                     voice::VoiceOptions{std::chrono::seconds(config.ring_seconds)});
  const std::vector<realtime::Namespace*> signed_in{&chat_realtime_.of("/"), &voice_realtime_.of("/")};
  ban_watch_ = std::make_unique<chat::BanWatch>(loop, db_, chat_realtime_.of("/"), signed_in);
  session_watch_ = std::make_unique<chat::SessionWatch>(loop, *sessions_, signed_in);
  sessions_->on_signed_out([this](const std::string& token_hash) {
    if (session_watch_) session_watch_->end(token_hash);
  });

  // The page the chat listener serves talks to the voice listener from its own origin.
  cors_.allow(urls_.chat);
  cors_.allow(kDesktopOrigin);
  web_.set_index_head(net::services_meta_tag(urls_));
  // As headers: frame-ancestors is obeyed only there, never in a meta element.
  web_.set_index_headers(
      {{"Content-Security-Policy", net::content_security_policy(urls_)}, {"X-Frame-Options", "DENY"}});
}

Services::~Services() { stop(); }

void Services::stop() {
  ban_watch_.reset();
  session_watch_.reset();
  chat_realtime_.close_all();
  voice_realtime_.close_all();
  media_->stop();
  chat_->stop();
  voice_->stop();
  account_->stop();
}

}  // namespace kavro::app
