#include "app/asset_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/content_policy.h"
#include "app/qt_text.h"

namespace kavro {

void register_asset_scheme() {
  QWebEngineUrlScheme scheme(kAssetScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl asset_url(std::string_view path) {
  QUrl url;
  url.setScheme(kAssetScheme);
  url.setHost(kAssetHost);
  url.setPath("/" + qt_text(path));
  return url;
}

bool is_local_page(const QUrl& url) { return url.scheme() == kAssetScheme && url.host() == kAssetHost; }

AssetSchemeHandler::AssetSchemeHandler(AssetTable assets, std::string page_head, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets), page_head_(std::move(page_head)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kAssetHost || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QString path = url.path(QUrl::FullyDecoded);
  const std::string key = path == "/" ? std::string("/index.html") : path.toStdString();
  auto bytes = load_embedded_asset(assets_, key);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (key.ends_with(".html")) *bytes = insert_into_head(*bytes, page_head_);
  auto* buffer = new QBuffer(job);  // owned by the job, freed with it
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  job->reply(QByteArray(asset_content_type(key).data()), buffer);
}

}  // namespace kavro
