#include "app/engine_page.h"

#include <QColor>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "app/qt_text.h"
#include "bridge/page_scripts.h"

namespace kavro {
namespace {

// The dark theme's base colour, which the page starts in: until the page paints, the window
// shows it, never white.
const QColor kPageBackground(0x0a, 0x0a, 0x0a);

}  // namespace

EnginePage::EnginePage(const AppContext& context, const StartupTrace& trace)
    : assets_(context.assets, context.page_head),
      profile_(std::make_unique<QWebEngineProfile>(qt_text(context.package.identifier))) {
  trace.mark("engine");
  profile_->installUrlSchemeHandler(kAssetScheme, &assets_);
  profile_->scripts()->insert(host_page_script());
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);  // ring tones
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

  page_ = std::make_unique<KavroPage>(profile_.get());
  page_->setWebChannel(&channel_);
  page_->setBackgroundColor(kPageBackground);
  page_->load(asset_url(context.window.content));
  trace.mark("page");
}

}  // namespace kavro
