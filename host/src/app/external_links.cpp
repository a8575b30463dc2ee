#include "app/external_links.h"

#include <QDesktopServices>

namespace kavro {

bool is_external_link(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  if (scheme == "mailto") return !url.path().isEmpty();
  return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool open_external_link(const QUrl& url) { return is_external_link(url) && QDesktopServices::openUrl(url); }

}  // namespace kavro
