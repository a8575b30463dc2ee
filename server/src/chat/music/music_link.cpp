#include "chat/music/music_link.h"

#include <iostream>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "net/http_types.h"
#include "net/json_text.h"
#include "realtime/base64.h"
#include "security/digest.h"
#include "security/tokens.h"
#include "service/payload.h"
#include "service/rest_reply.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::string_view kNotConfigured = "Music service not configured";
// An access token this close to its end is renewed before it is used.
constexpr std::int64_t kRenewMarginMs = 30'000;

// A page of the service's own for the browser that went through the link, with no input in it.
net::HttpResponse page(int status, std::string_view title, std::string_view text) {
  net::HttpResponse response;
  response.status = status;
  response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
                  "</title></head><body style=\"font-family:sans-serif;background:#111;color:#eee;display:grid;"
                  "place-items:center;height:100vh;margin:0\"><main><h1>" +
                  std::string(title) + "</h1><p>" + std::string(text) + "</p></main></body></html>";
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  return response;
}

net::HttpResponse expired_page() {
  return page(400, "Link expired", "This link has expired or was used already. Start again from Kavro.");
}

std::optional<std::string> text_of(const json& value, const char* field) {
  if (!value.is_object() || !value.contains(field) || !value.at(field).is_string()) return std::nullopt;
  return value.at(field).get<std::string>();
}

json playing_of(const json& answer, std::int64_t now) {
  if (!answer.is_object() || !answer.contains("item") || !answer.at("item").is_object()) return nullptr;
  const auto& item = answer.at("item");
  const auto track = text_of(item, "name");
  if (!track) return nullptr;
  std::string artist;
  if (item.contains("artists") && item.at("artists").is_array()) {
    for (const auto& one : item.at("artists")) {
      if (const auto name = text_of(one, "name")) artist += (artist.empty() ? "" : ", ") + *name;
    }
  }
  std::string album;
  json art = nullptr;
  if (item.contains("album") && item.at("album").is_object()) {
    album = text_of(item.at("album"), "name").value_or("");
    const auto& images = item.at("album").value("images", json::array());
    if (images.is_array() && !images.empty()) {
      if (const auto url = text_of(images.at(0), "url"); url && url->starts_with("https://")) art = *url;
    }
  }
  const auto number = [](const json& holder, const char* field) -> std::int64_t {
    return holder.contains(field) && holder.at(field).is_number_integer() ? holder.at(field).get<std::int64_t>() : 0;
  };
  return {{"track", *track},
          {"artist", artist},
          {"album", album},
          {"albumArtUrl", art},
          {"isPlaying", answer.value("is_playing", false) == true},
          {"progressMs", number(answer, "progress_ms")},
          {"durationMs", number(item, "duration_ms")},
          {"positionAt", now}};
}

}  // namespace

MusicLinks::MusicLinks(store::Database& db, net::OutboundHttp& outbound, MusicService service, security::SecretKey key,
                       std::string callback_url, Announce announce, base::Clock clock)
    : db_(db),
      outbound_(outbound),
      service_(std::move(service)),
      box_(std::move(key)),
      callback_url_(std::move(callback_url)),
      announce_(std::move(announce)),
      clock_(clock),
      now_playing_limiter_(kNowPlayingLimit, "Too many requests. Try again in a moment.", clock) {}

void MusicLinks::forget_expired() {
  const auto now = clock_();
  std::erase_if(codes_, [now](const auto& entry) { return entry.second.expires_at <= now; });
  std::erase_if(states_, [now](const auto& entry) { return entry.second.expires_at <= now; });
}

std::optional<MusicLinks::Tokens> MusicLinks::stored(std::int64_t user) {
  const auto row = db_.read([&](store::Reader& r) {
    return r.query_one("SELECT access_token, refresh_token, expires_at FROM music_links WHERE user_id = ?", {user});
  });
  if (!row) return std::nullopt;
  const auto access = box_.open(row->blob(0));
  if (!std::holds_alternative<std::string>(access)) return std::nullopt;
  Tokens tokens{std::get<std::string>(access), {}, row->int64(2)};
  if (!row->is_null(1)) {
    const auto refresh = box_.open(row->blob(1));
    if (std::holds_alternative<std::string>(refresh)) tokens.refresh = std::get<std::string>(refresh);
  }
  return tokens;
}

void MusicLinks::store(std::int64_t user, const Tokens& tokens) {
  const auto access = box_.seal(tokens.access);
  const store::Value refresh = tokens.refresh.empty() ? store::Value() : store::Value(box_.seal(tokens.refresh));
  db_.write([&](store::Transaction& tx) {
    tx.exec(
        "INSERT INTO music_links (user_id, access_token, refresh_token, expires_at, created_at) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT (user_id) DO UPDATE SET access_token = excluded.access_token,"
        " refresh_token = COALESCE(excluded.refresh_token, music_links.refresh_token), expires_at = "
        "excluded.expires_at",
        {user, access, refresh, tokens.expires_at, clock_()});
  });
}

void MusicLinks::drop(std::int64_t user) {
  const bool had = db_.write(
      [&](store::Transaction& tx) { return tx.exec("DELETE FROM music_links WHERE user_id = ?", {user}).changes > 0; });
  if (had) announce_(user, false);
}

net::HttpResponse MusicLinks::status(std::int64_t caller) {
  const bool linked = service_.configured() && stored(caller).has_value();
  return net::make_json(200, {{"connected", linked}, {"configured", service_.configured()}});
}

net::HttpResponse MusicLinks::link_code(std::int64_t caller) {
  if (!service_.configured()) return net::make_error(503, kNotConfigured);
  forget_expired();
  // One code at a time per user: asking again replaces the earlier one.
  std::erase_if(codes_, [caller](const auto& entry) { return entry.second.user == caller; });
  const auto code = security::random_code();
  const auto expires_at = clock_() + kCodeTtlMs;
  codes_[security::hash_token(code)] = {caller, expires_at, {}};
  return net::make_json(200, {{"code", code}, {"expiresAt", iso_time(expires_at)}});
}

net::HttpResponse MusicLinks::authorize(const net::HttpRequest& request) {
  if (!service_.configured()) return page(503, "Not available", "This server has no music service set up.");
  forget_expired();
  const auto code = request.query_param("code").value_or("");
  const auto found = code.empty() ? codes_.end() : codes_.find(security::hash_token(code));
  if (found == codes_.end()) return expired_page();
  const auto user = found->second.user;
  codes_.erase(found);

  const auto state = security::random_token();
  const auto browser = security::random_token();
  states_[security::hash_token(state)] = {user, clock_() + kStateTtlMs, security::hash_token(browser)};
  net::HttpResponse response;
  response.status = 302;
  response.set_header("Location", service_.accounts_url + "/authorize?response_type=code&client_id=" +
                                      net::percent_encode(service_.client_id) +
                                      "&scope=" + net::percent_encode(kScopes) +
                                      "&redirect_uri=" + net::percent_encode(callback_url_) + "&state=" + state);
  response.set_header("Set-Cookie", std::string(kCookie) + "=" + browser + "; Path=/api/spotify; Max-Age=" +
                                        std::to_string(kStateTtlMs / 1000) + "; HttpOnly; SameSite=Lax");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  return response;
}

void MusicLinks::token_request(std::string form, std::function<void(std::optional<Tokens>, bool refused)> done) {
  net::OutboundRequest ask;
  ask.method = "POST";
  ask.url = service_.accounts_url + "/api/token";
  ask.headers = {
      {"Authorization", "Basic " + realtime::base64_encode(service_.client_id + ":" + service_.client_secret)},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Accept", "application/json"}};
  ask.body = std::move(form);
  ask.total_timeout = std::chrono::milliseconds(10'000);
  outbound_.fetch(std::move(ask), [self = weak_from_this(), done = std::move(done)](net::OutboundResult result) {
    const auto links = self.lock();
    if (!links) return;
    if (!result.ok()) {
      std::cerr << "kavro-server: [music] the token endpoint could not be reached: " << result.failure->what << "\n";
      return done(std::nullopt, false);
    }
    const auto status = result.response.status;
    const auto body = net::parse_json(result.response.body);
    const auto access = body ? text_of(*body, "access_token") : std::nullopt;
    if (status < 200 || status >= 300 || !access) {
      // 400 and 401 say the grant itself is refused (revoked, expired); others may pass.
      std::cerr << "kavro-server: [music] the token endpoint answered " << status << "\n";
      return done(std::nullopt, status == 400 || status == 401);
    }
    std::int64_t lifetime_s = 3600;
    if (body->contains("expires_in") && body->at("expires_in").is_number_integer())
      lifetime_s = body->at("expires_in").get<std::int64_t>();
    done(Tokens{*access, text_of(*body, "refresh_token").value_or(""), links->clock_() + lifetime_s * 1000}, false);
  });
}

void MusicLinks::callback(const net::HttpRequest& request, net::HttpResponder respond) {
  forget_expired();
  const auto state = request.query_param("state").value_or("");
  const auto found = state.empty() ? states_.end() : states_.find(security::hash_token(state));
  if (found == states_.end()) return respond(expired_page());
  const auto pending = found->second;
  states_.erase(found);
  // The browser that comes back must be the one that set out: a link someone else started and
  // sent here is refused.
  const auto browser = request.cookie(kCookie);
  if (browser.empty() || !security::constant_time_equal(security::hash_token(browser), pending.browser_hash))
    return respond(expired_page());
  if (request.query_param("error") || !request.query_param("code"))
    return respond(page(400, "Not linked", "The music service was not linked. You can close this window."));
  const auto code = *request.query_param("code");
  token_request("grant_type=authorization_code&code=" + net::percent_encode(code) +
                    "&redirect_uri=" + net::percent_encode(callback_url_),
                [self = weak_from_this(), user = pending.user, respond](std::optional<Tokens> tokens, bool) {
                  const auto links = self.lock();
                  if (!links) return;
                  if (!tokens)
                    return respond(page(502, "Not linked", "The music service did not finish the link. Try again."));
                  try {
                    links->store(user, *tokens);
                  } catch (const std::exception& e) {
                    // The account went while its browser was away.
                    std::cerr << "kavro-server: [music] the link could not be kept: " << e.what() << "\n";
                    return respond(page(500, "Not linked", "The link could not be kept. Try again."));
                  }
                  links->announce_(user, true);
                  respond(page(200, "Linked", "Spotify is linked to Kavro. You can close this window."));
                });
}

net::HttpResponse MusicLinks::disconnect(std::int64_t caller) {
  drop(caller);
  return net::make_json(200, {{"success", true}});
}

void MusicLinks::now_playing(std::int64_t caller, net::HttpResponder respond) {
  if (!service_.configured()) return respond(net::make_error(503, kNotConfigured));
  if (const auto limited = now_playing_limiter_.attempt(caller)) return respond(answer_failure(429, *limited));
  auto tokens = stored(caller);
  if (!tokens) return respond(net::make_json(200, {{"connected", false}, {"playing", nullptr}}));
  if (tokens->expires_at <= clock_() + kRenewMarginMs) return renew(caller, std::move(*tokens), std::move(respond));
  ask_playing(caller, std::move(*tokens), true, std::move(respond));
}

void MusicLinks::renew(std::int64_t user, Tokens tokens, net::HttpResponder respond) {
  if (tokens.refresh.empty()) {
    drop(user);
    return respond(net::make_json(200, {{"connected", false}, {"playing", nullptr}}));
  }
  const auto refresh = tokens.refresh;
  token_request("grant_type=refresh_token&refresh_token=" + net::percent_encode(refresh),
                [self = weak_from_this(), user, refresh, respond](std::optional<Tokens> renewed, bool refused) {
                  const auto links = self.lock();
                  if (!links) return;
                  if (!renewed) {
                    if (!refused) return respond(net::make_error(502, "Music service unavailable"));
                    links->drop(user);
                    return respond(net::make_json(200, {{"connected", false}, {"playing", nullptr}}));
                  }
                  if (renewed->refresh.empty()) renewed->refresh = refresh;
                  try {
                    links->store(user, *renewed);
                  } catch (const std::exception& e) {
                    std::cerr << "kavro-server: [music] a renewed token could not be kept: " << e.what() << "\n";
                    return respond(net::make_error(500, "Internal error"));
                  }
                  links->ask_playing(user, std::move(*renewed), false, respond);
                });
}

void MusicLinks::ask_playing(std::int64_t user, Tokens tokens, bool may_renew, net::HttpResponder respond) {
  net::OutboundRequest ask;
  ask.url = service_.api_url + "/v1/me/player/currently-playing";
  ask.headers = {{"Authorization", "Bearer " + tokens.access}, {"Accept", "application/json"}};
  ask.total_timeout = std::chrono::milliseconds(10'000);
  outbound_.fetch(std::move(ask),
                  [self = weak_from_this(), user, tokens, may_renew, respond](net::OutboundResult result) mutable {
                    const auto links = self.lock();
                    if (!links) return;
                    if (!result.ok()) return respond(net::make_error(502, "Music service unavailable"));
                    const auto status = result.response.status;
                    if (status == 401 && may_renew) return links->renew(user, std::move(tokens), std::move(respond));
                    if (status == 204) return respond(net::make_json(200, {{"connected", true}, {"playing", nullptr}}));
                    if (status < 200 || status >= 300)
                      return respond(net::make_error(502, "Music service unavailable"));
                    const auto body = net::parse_json(result.response.body);
                    respond(net::make_json(
                        200, {{"connected", true}, {"playing", body ? playing_of(*body, links->clock_()) : nullptr}}));
                  });
}

void add_music_routes(net::Router& router, const std::shared_ptr<MusicLinks>& links) {
  router.add("GET", "/api/spotify/status", [links](net::RestRequest& r) { return links->status(r.session->user_id); });
  router.add("POST", "/api/spotify/link-code",
             [links](net::RestRequest& r) { return links->link_code(r.session->user_id); });
  router.add(
      "GET", "/api/spotify/authorize", [links](net::RestRequest& r) { return links->authorize(r.http); },
      net::Access::anonymous);
  router.add_deferred(
      "GET", "/api/spotify/callback",
      [links](net::RestRequest& r, net::HttpResponder respond) { links->callback(r.http, std::move(respond)); },
      net::Access::anonymous);
  router.add("POST", "/api/spotify/disconnect",
             [links](net::RestRequest& r) { return links->disconnect(r.session->user_id); });
  router.add_deferred("GET", "/api/spotify/now-playing", [links](net::RestRequest& r, net::HttpResponder respond) {
    links->now_playing(r.session->user_id, std::move(respond));
  });
}

}  // namespace kavro::chat
