#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <string>

#include "app/embedded_assets.h"

namespace kavro {

// The scheme the embedded web client is served on: kavro://app/<path>.
inline constexpr char kAssetScheme[] = "kavro";
inline constexpr char kAssetHost[] = "app";

// Registers the scheme as secure and CORS-enabled; must run before the QApplication exists.
void register_asset_scheme();

// The address of an asset ("index.html" gives kavro://app/index.html).
QUrl asset_url(std::string_view path);

// Whether a URL or origin belongs to the embedded pages.
bool is_local_page(const QUrl& url);

// Answers requests on the asset scheme from an asset table; HTML pages get `page_head` as the
// first elements of their head.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(AssetTable assets, std::string page_head, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  AssetTable assets_;
  std::string page_head_;
};

}  // namespace kavro
