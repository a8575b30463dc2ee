#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace kavro {

// The scheme the embedded web client is served on: kavro://app/<path>.
inline constexpr char kAssetScheme[] = "kavro";
inline constexpr char kAssetHost[] = "app";

// Registers the scheme as secure and CORS-enabled; must run before the QApplication exists.
void register_asset_scheme();

// Answers requests on the asset scheme from the embedded asset table.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace kavro
