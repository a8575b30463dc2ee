#pragma once

#include <memory>
#include <string>

#include "account/account_service.h"
#include "app/server_config.h"
#include "chat/client_updates/client_versions.h"
#include "chat/client_updates/installer_files.h"
#include "chat/messages/call_log_grants.h"
#include "chat/messages/direct_call_logs.h"
#include "chat/session/ban_watch.h"
#include "chat/session/session_service.h"
#include "chat/session/session_watch.h"
#include "net/cors.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/index_page.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "net/static_files.h"
#include "realtime/realtime.h"
#include "store/sqlite_database.h"
#include "voice/media_forwarding.h"
#include "voice/voice_service.h"

namespace kavro::app {

// The three listeners of kavro-server and what answers on each:
//   chat:    CORS, the chat socket (/socket.io/), REST (/api/), activity icons, the installers,
//            the web client's files
//   voice:   CORS, the voice socket (/socket.io/)
//   account: the account pages
// Everything here is made, used and let go on the service loop's thread; which work runs on
// other threads, and how it comes back, is the thread table of server/README.md. The database
// is the data directory's; the config must carry the secret.
class Services {
 public:
  Services(net::EventLoop& loop, const ServerConfig& config);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const std::string& chat_url() const { return urls_.chat; }
  const std::string& voice_url() const { return urls_.voice; }
  const std::string& account_url() const { return urls_.account; }
  // "udp://HOST:PORT" of the forwarding unit.
  std::string media_url() const { return media_->url(); }

  realtime::Realtime& chat_realtime() { return chat_realtime_; }
  realtime::Realtime& voice_realtime() { return voice_realtime_; }
  net::Router& chat_router() { return chat_router_; }

  // Stops accepting and closes every connection.
  void stop();

  // The embedded desktop client's origin, allowed across origins like the chat listener's own.
  static constexpr std::string_view kDesktopOrigin = "kavro://app";
  static constexpr std::string_view kOAuthClientId = "kavro-desktop";

 private:
  store::SqliteDatabase db_;
  net::StaticFiles web_;
  chat::ClientVersionsFile client_versions_;
  chat::InstallerFiles installers_;
  net::CorsPolicy cors_;
  net::Router chat_router_;
  realtime::Realtime chat_realtime_;
  realtime::Realtime voice_realtime_;
  net::OutboundHttp outbound_;
  std::unique_ptr<net::HttpServer> chat_;
  std::unique_ptr<net::HttpServer> voice_;
  std::unique_ptr<net::HttpServer> account_;
  net::ServiceUrls urls_;
  // Made once the listeners know their addresses: codes go to the chat listener's /callback.
  std::unique_ptr<chat::SessionService> sessions_;
  std::unique_ptr<account::AccountService> accounts_;
  std::unique_ptr<chat::BanWatch> ban_watch_;
  std::unique_ptr<chat::SessionWatch> session_watch_;
  std::unique_ptr<voice::MediaForwarding> media_;
  chat::CallLogGrants call_log_grants_;
  chat::CallRights call_rights_;
  std::unique_ptr<chat::DirectCallLogs> direct_call_logs_;
  std::shared_ptr<voice::VoiceService> voice_service_;
};

}  // namespace kavro::app
