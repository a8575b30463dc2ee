#include "app/content_policy.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace kavro {
namespace {

// Third-party hosts the client needs: web fonts, the music service and the video embeds.
constexpr std::string_view kFontStylesheets = "https://fonts.googleapis.com";
constexpr std::string_view kFontFiles = "https://fonts.gstatic.com";
constexpr std::string_view kMusicApi = "https://api.spotify.com";
constexpr std::string_view kMusicAccounts = "https://accounts.spotify.com";
constexpr std::string_view kVideoEmbeds = "https://www.youtube.com https://www.youtube-nocookie.com";

std::string socket_origin(const std::string& origin) {
  return origin.starts_with("https:") ? "wss:" + origin.substr(6) : "ws:" + origin.substr(5);
}

std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string service_origin(std::string_view url) {
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  const QString scheme = parsed.scheme();
  if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty() ||
      !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment()) {
    throw std::invalid_argument("not an http(s) service address: " + std::string(url));
  }
  const QUrl origin = parsed.adjusted(QUrl::RemovePath);
  return origin.toString(QUrl::FullyEncoded).toStdString();
}

std::string build_content_security_policy(const ServiceHosts& services) {
  std::vector<std::string> origins;
  for (const auto* url : {&services.chat, &services.voice, &services.account}) {
    std::string origin = service_origin(*url);
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  }
  std::string connect;
  for (const auto& origin : origins) connect += " " + origin + " " + socket_origin(origin);
  // Stored files come from the chat service; over plain http (a local service) "https:" misses it.
  const std::string chat = service_origin(services.chat);
  const std::string chat_files = chat.starts_with("https:") ? "" : " " + chat;

  std::string policy;
  policy += "default-src 'self';\n";
  policy += "script-src 'self' 'wasm-unsafe-eval';\n";
  policy += "connect-src 'self'" + connect + " " + std::string(kMusicApi) + " " + std::string(kMusicAccounts) +
            " blob: mediastream:;\n";
  policy += "style-src 'self' 'unsafe-inline' " + std::string(kFontStylesheets) + ";\n";
  policy += "font-src 'self' " + std::string(kFontFiles) + ";\n";
  // blob: for the object-URL previews of attachments before they are sent.
  policy += "img-src 'self' data: https: blob:" + chat_files + ";\n";
  policy += "media-src 'self' data: https: blob: mediastream:" + chat_files + ";\n";
  policy += "frame-src " + std::string(kVideoEmbeds) + ";";
  return policy;
}

std::string page_head_elements(std::string_view policy, const ServiceHosts& services) {
  const std::string addresses = "{\"chat\":" + json_string(services.chat) +
                                ",\"voice\":" + json_string(services.voice) +
                                ",\"account\":" + json_string(services.account) + "}";
  return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attribute(policy) + "\">\n" +
         "<meta name=\"kavro-services\" content=\"" + html_attribute(addresses) + "\">\n";
}

std::string insert_into_head(std::string_view html, std::string_view elements) {
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  for (std::size_t from = 0; (from = lower.find("<head", from)) != std::string::npos; from += 5) {
    const char next = from + 5 < lower.size() ? lower[from + 5] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      const std::size_t close = lower.find('>', from);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html.substr(0, at));
  out += elements;
  out += html.substr(at);
  return out;
}

}  // namespace kavro
