#include "net/index_page.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "net/html_escape.h"
#include "net/http_types.h"
#include "net/json_text.h"

namespace kavro::net {

std::string services_meta_tag(const ServiceUrls& urls) {
  nlohmann::ordered_json services{{"chat", urls.chat},
                                  {"voice", urls.voice},
                                  {"account", urls.account},
                                  {"public", urls.public_chat.empty() ? urls.chat : urls.public_chat}};
  const auto json = services.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return "<meta name=\"kavro-services\" content=\"" + escape_html(json) + "\">";
}

namespace {

// Third-party hosts the client needs: web fonts, the music service and the video embeds.
constexpr std::string_view kFontStylesheets = "https://fonts.googleapis.com";
constexpr std::string_view kFontFiles = "https://fonts.gstatic.com";
constexpr std::string_view kMusicServices = "https://api.spotify.com https://accounts.spotify.com";
constexpr std::string_view kVideoEmbeds = "https://www.youtube.com https://www.youtube-nocookie.com";

// "scheme://host[:port]" of a base URL.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find_first_of("/?#", scheme_end + 3)));
}

std::string socket_origin(const std::string& origin) {
  return origin.starts_with("https:") ? "wss:" + origin.substr(6) : "ws:" + origin.substr(5);
}

}  // namespace

std::string content_security_policy(const ServiceUrls& urls) {
  std::vector<std::string> origins;
  for (const auto* url : {&urls.chat, &urls.voice, &urls.account}) {
    auto origin = origin_of(*url);
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  std::string connect;
  for (const auto& origin : origins) connect += " " + origin + " " + socket_origin(origin);
  // Over plain http (a local service) "https:" does not cover the stored files of the chat service.
  const std::string chat = origin_of(urls.chat);
  const std::string chat_files = chat.starts_with("https:") ? "" : " " + chat;
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'" + connect + " " +
         std::string(kMusicServices) + " blob: mediastream:; style-src 'self' 'unsafe-inline' " +
         std::string(kFontStylesheets) + "; font-src 'self' " + std::string(kFontFiles) +
         "; img-src 'self' data: https: blob:" + chat_files +
         "; media-src 'self' data: https: blob: mediastream:" + chat_files + "; frame-src " +
         std::string(kVideoEmbeds) + "; frame-ancestors 'none'; base-uri 'self'";
}

std::string insert_into_head(std::string_view html, std::string_view markup) {
  const auto lower = base::ascii_lower(html);
  const auto end = lower.find("</head>");
  const std::size_t at = end == std::string::npos ? 0 : end;
  std::string out;
  out.reserve(html.size() + markup.size());
  out.append(html.substr(0, at)).append(markup).append(html.substr(at));
  return out;
}

}  // namespace kavro::net
