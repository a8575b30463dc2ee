#include "update/update_origin.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace kavro {
namespace {

// A longer address is cut in the refusal; its start says where it points.
constexpr qsizetype kShownUrlLength = 200;

QUrl parsed(std::string_view url) {
  return QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
}

bool on_this_machine(const QUrl& url) {
  const QString host = url.host();
  return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

}  // namespace

std::vector<std::string> update_origin_prefixes(std::span<const std::string> service_origins) {
  std::vector<std::string> prefixes;
  for (const auto& origin : service_origins) {
    const QUrl url = parsed(origin);
    const bool secure = url.scheme() == QLatin1String("https");
    if (!url.isValid() || !(secure || (url.scheme() == QLatin1String("http") && on_this_machine(url)))) continue;
    std::string prefix = origin + '/';
    if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(std::move(prefix));
  }
  return prefixes;
}

bool update_url_allowed(std::string_view url, std::span<const std::string> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [url](const std::string& prefix) { return url.starts_with(prefix); });
}

std::string origin_refusal(std::string_view url, std::span<const std::string> prefixes) {
  std::string text = "Invalid update URL (origin not allowed): ";
  if (prefixes.empty()) return text + "this Kavro reaches its services without https, so it takes no installers";
  text += "installers come only from " + prefixes.front();
  for (std::size_t i = 1; i < prefixes.size(); ++i) text += " or " + prefixes[i];
  const QString given = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
  const QString shown = given.size() > kShownUrlLength ? given.left(kShownUrlLength) + QChar(0x2026) : given;
  return text + ", not from " + shown.toStdString();
}

}  // namespace kavro
