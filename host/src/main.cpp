#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <unistd.h>

#include "app/asset_scheme_handler.h"

int main(int argc, char** argv) {
  // Chromium refuses to run its sandbox as root.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  kavro::register_asset_scheme();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kavro");

  kavro::AssetSchemeHandler assets;
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kavro::kAssetScheme, &assets);

  QWebEngineView window;
  window.setWindowTitle("Kavro");
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setMinimumSize(800, 600);
  window.resize(1200, 800);
  window.load(QUrl(QStringLiteral("kavro://app/index.html")));
  window.show();
  return QApplication::exec();
}
