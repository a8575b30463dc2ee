#include "app/asset_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/embedded_assets.h"

namespace kavro {

void register_asset_scheme() {
  QWebEngineUrlScheme scheme(kAssetScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kAssetHost || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string path = url.path() == "/" ? std::string("/index.html") : url.path().toStdString();
  auto bytes = load_embedded_asset(path);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);  // owned by the job, freed with it
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  job->reply(QByteArray(asset_content_type(path).data()), buffer);
}

}  // namespace kavro
