#pragma once

#include <QWebChannel>
#include <QWebEngineProfile>

#include <memory>

#include "app/app_context.h"
#include "app/asset_scheme_handler.h"
#include "app/kavro_page.h"
#include "app/startup_trace.h"

namespace kavro {

// The web engine's side of the window, made first at start-up: the profile that serves the
// embedded pages with the host's page script, and the window's page, which starts loading the
// start page at once. The engine then starts the page's process and loads while the rest of the
// shell (window, tray, platform) is made on the main thread.
class EnginePage {
 public:
  EnginePage(const AppContext& context, const StartupTrace& trace);

  EnginePage(const EnginePage&) = delete;
  EnginePage& operator=(const EnginePage&) = delete;

  KavroPage& page() { return *page_; }
  const KavroPage& page() const { return *page_; }
  // The page's web channel: objects registered before the event loop runs are there when the
  // page's script first asks for them.
  QWebChannel& channel() { return channel_; }

 private:
  // In the order of their lifetimes: the page goes first, before the channel it is set up with
  // and the profile it was made with, and the profile before the handler it serves through.
  AssetSchemeHandler assets_;
  std::unique_ptr<QWebEngineProfile> profile_;
  QWebChannel channel_;
  std::unique_ptr<KavroPage> page_;
};

}  // namespace kavro
