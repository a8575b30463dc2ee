#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "net/http_responder.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "security/secret_box.h"
#include "service/rate_limit.h"
#include "store/database.h"

namespace kavro::chat {

// The music service's application of this deployment. Without all four the link is off.
struct MusicService {
  std::string accounts_url;  // the authorisation server: /authorize and /api/token
  std::string api_url;       // the API: /v1/me/player/currently-playing
  std::string client_id;
  std::string client_secret;

  bool configured() const {
    return !accounts_url.empty() && !api_url.empty() && !client_id.empty() && !client_secret.empty();
  }
};

// Each user's link to the music service, run by the service itself with the OAuth 2.0
// authorisation-code flow (RFC 6749, section 4.1). The tokens stay on the service, sealed at rest;
// the browser that completes a link never carries the session token:
//   POST /api/spotify/link-code   bearer; {code, expiresAt}: one use, five minutes, for the caller
//   GET  /api/spotify/authorize?code=   the browser: spends the code, then on to the music service
//        with a `state` bound to that user and to this browser (a cookie), ten minutes
//   GET  /api/spotify/callback?code=&state=   the music service sends the browser back here; the
//        code is exchanged, the tokens sealed and stored, and "spotify:connected" {connected}
//        pushed to the user's sockets
//   GET  /api/spotify/status      bearer; {connected, configured}: configured says whether there
//        is a music service to link to at all, so that the client can say so before a click
//   POST /api/spotify/disconnect  bearer; drops the link; {success}
//   GET  /api/spotify/now-playing bearer; {connected, playing: null | {track, artist, album,
//        albumArtUrl, isPlaying, progressMs, durationMs, positionAt}}, renewing the access token
//        when it has run out and dropping a link the music service no longer honours
// Without a configured music service every route but status answers 503. Everything runs on the
// loop thread.
class MusicLinks : public std::enable_shared_from_this<MusicLinks> {
 public:
  static constexpr std::int64_t kCodeTtlMs = 5 * 60 * 1000;
  static constexpr std::int64_t kStateTtlMs = 10 * 60 * 1000;
  static constexpr UserLimit kNowPlayingLimit{30, 60 * 1000};
  static constexpr std::string_view kCookie = "kavro_music_link";
  static constexpr std::string_view kScopes = "user-read-currently-playing user-read-playback-state";

  // Tells a user's sockets whether a link exists now.
  using Announce = std::function<void(std::int64_t user, bool connected)>;

  MusicLinks(store::Database& db, net::OutboundHttp& outbound, MusicService service, security::SecretKey key,
             std::string callback_url, Announce announce, base::Clock clock = base::system_clock_ms);

  net::HttpResponse status(std::int64_t caller);
  net::HttpResponse link_code(std::int64_t caller);
  net::HttpResponse authorize(const net::HttpRequest& request);
  void callback(const net::HttpRequest& request, net::HttpResponder respond);
  net::HttpResponse disconnect(std::int64_t caller);
  void now_playing(std::int64_t caller, net::HttpResponder respond);

 private:
  struct Pending {
    std::int64_t user = 0;
    std::int64_t expires_at = 0;
    std::string browser_hash;  // states only: the hash of the cookie the browser was given
  };
  struct Tokens {
    std::string access;
    std::string refresh;
    std::int64_t expires_at = 0;
  };

  void forget_expired();
  std::optional<Tokens> stored(std::int64_t user);
  void store(std::int64_t user, const Tokens& tokens);
  void drop(std::int64_t user);
  void token_request(std::string form, std::function<void(std::optional<Tokens>, bool refused)> done);
  void ask_playing(std::int64_t user, Tokens tokens, bool may_renew, net::HttpResponder respond);
  void renew(std::int64_t user, Tokens tokens, net::HttpResponder respond);

  store::Database& db_;
  net::OutboundHttp& outbound_;
  MusicService service_;
  security::SecretBox box_;
  std::string callback_url_;
  Announce announce_;
  base::Clock clock_;
  UserLimiter now_playing_limiter_;
  // By the SHA-256 of the code or state, never the value itself.
  std::map<std::string, Pending> codes_;
  std::map<std::string, Pending> states_;
};

// Adds the music routes. `router`, `db` and `outbound` outlive them.
void add_music_routes(net::Router& router, const std::shared_ptr<MusicLinks>& links);

}  // namespace kavro::chat
