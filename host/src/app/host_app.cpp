#include "app/host_app.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdlib>
#include <thread>

#include "app/external_links.h"
#include "app/kavro_page.h"
#include "app/qt_text.h"
#include "app/startup_error.h"
#include "bridge/page_scripts.h"
#include "build_config.h"
#include "update/update_origin.h"

namespace kavro {
namespace {

// If the event loop cannot wind down after Quit, the process still ends this much later.
constexpr std::chrono::seconds kQuitBackstop{5};
// A page that never finishes loading still gets its window.
constexpr std::chrono::seconds kRevealAnyway{5};
// Tells the title bar whether the window is maximised: "true" or "false".
constexpr std::string_view kMaximizedEvent = "window:maximized";
// The dark theme's base colour, which the page starts in.
const QColor kPageBackground(0x0a, 0x0a, 0x0a);

QIcon icon_from_png(const std::string& png) {
  QPixmap pixmap;
  pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()), "PNG");
  return QIcon(pixmap);
}

// The first profile starts the engine: most of the time the shell takes to start.
std::unique_ptr<QWebEngineProfile> start_engine(const AppContext& context, const StartupTrace& trace) {
  auto profile = std::make_unique<QWebEngineProfile>(qt_text(context.package.identifier));
  trace.mark("engine");
  return profile;
}

}  // namespace

HostApp::HostApp(const AppContext& context, Platform& platform, SingleInstance& instance, StartupTrace trace)
    : context_(context),
      platform_(platform),
      trace_(trace),
      icon_(icon_from_png(context.icon_png)),
      assets_(context.assets, context.page_head),
      profile_(start_engine(context, trace_)),
      bridge_(CommandEnv{platform, workers_, [](int code) { std::_Exit(code); },
                         [this](const std::string& url, const std::optional<std::string>& expected) {
                           updater_.run(url, expected);
                         }},
              *this, context.capability, std::string(context.window.label),
              [this] { return is_local_page(window_.page()->url()); }),
      window_(context.window),
      actions_(
          &window_,
          [this](std::string_view name, std::string payload) { bridge_.emit_event(name, std::move(payload)); },
          [this] { end_after_grace(); }),
      tray_(icon_, actions_),
      installer_verifier_(build::kUpdatePublicKey),
      updater_(UpdateEnv{
          .allowed_prefixes = update_origin_prefixes(
              std::vector{service_origin(context.services.chat), service_origin(context.services.account)}),
          .verifier = &installer_verifier_,
          .running_version = std::string(context.package.version),
          .temporary_folder = QDir::tempPath().toStdString(),
          .limits = {},
          .emit_progress =
              [this](std::string payload) { bridge_.emit_event(Updater::kProgressEvent, std::move(payload)); },
          .start_installer = [&platform](int fd,
                                         const std::filesystem::path& path) { platform.start_installer(fd, path); },
          .end_program = [this] { end_program(); },
      }) {
  if (icon_.isNull()) throw StartupError("the application icon cannot be read");
  QApplication::setWindowIcon(icon_);
  QApplication::setQuitOnLastWindowClosed(false);

  profile_->installUrlSchemeHandler(kAssetScheme, &assets_);
  profile_->scripts()->insert(host_page_script());
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);  // ring tones
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

  auto* page = new KavroPage(profile_.get(), &window_);  // the window owns it
  channel_.registerObject(Bridge::kChannelName, &bridge_);
  page->setWebChannel(&channel_);
  connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
    request.accept();
    if (request.toggleOn()) {
      window_.showFullScreen();
    } else {
      window_.showNormal();
    }
  });
  // Until the page paints, the window shows its background, never white.
  page->setBackgroundColor(kPageBackground);
  window_.setPage(page);
  window_.setWindowIcon(icon_);
  connect(&instance, &SingleInstance::activation_requested, &actions_, &HostActions::handle_second_instance);
  connect(&window_, &MainWindow::maximized_changed, this,
          [this](bool maximized) { bridge_.emit_event(kMaximizedEvent, maximized ? "true" : "false"); });
}

HostApp::~HostApp() {
  workers_.waitForDone();
  // The page goes before the profile it was made with.
  delete window_.page();
}

void HostApp::start() {
  // The page lays out and paints as in a shown window, off the screen; the window appears with
  // its first content, so its first frame is the page's.
  window_.setAttribute(Qt::WA_DontShowOnScreen);
  window_.show();
  trace_.mark("window");
  connect(
      &bridge_, &Bridge::first_paint, this,
      [this] {
        trace_.mark("painted");
        reveal();
      },
      Qt::SingleShotConnection);
  QTimer::singleShot(kRevealAnyway, this, &HostApp::reveal);
  // The page's own steps: its renderer has begun the load, and the document has loaded.
  connect(
      window_.page(), &QWebEnginePage::loadStarted, this, [this] { trace_.mark("loading"); }, Qt::SingleShotConnection);
  connect(
      window_.page(), &QWebEnginePage::loadFinished, this, [this] { trace_.mark("loaded"); }, Qt::SingleShotConnection);
  window_.load(asset_url(context_.window.content));
}

void HostApp::reveal() {
  if (!window_.testAttribute(Qt::WA_DontShowOnScreen)) return;
  window_.hide();
  window_.setAttribute(Qt::WA_DontShowOnScreen, false);
  window_.show();
  window_.activateWindow();
  trace_.mark("shown");
}

std::string HostApp::version() const { return std::string(context_.package.version); }

void HostApp::minimize_window() { window_.showMinimized(); }

void HostApp::toggle_maximize_window() { window_.toggle_maximized(); }

bool HostApp::window_maximized() const { return window_.isMaximized(); }

void HostApp::close_window() { window_.close(); }

void HostApp::start_window_drag() { window_.start_drag(); }

ShellServices::OpenResult HostApp::open_external(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!is_external_link(address)) return OpenResult::refused;
  return open_external_link(address) ? OpenResult::opened : OpenResult::failed;
}

// A click brings the window forward and tells the page which of its notifications it was.
void HostApp::notify(const std::string& title, const std::string& body, std::optional<std::int64_t> id) {
  const QString heading = QString::fromStdString(title);
  const QString message = QString::fromStdString(body);
  platform_.show_notification(
      heading, message,
      [this, id] {
        actions_.show_action().trigger();
        if (id) bridge_.emit_event("notification:clicked", Json{{"id", *id}}.dump());
      },
      [this, heading, message] { tray_.show_message(heading, message); });
}

void HostApp::end_program() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        window_.hide();
        tray_.hide();
        QCoreApplication::exit(0);
      },
      Qt::QueuedConnection);
}

void HostApp::end_after_grace() {
  end_program();
  std::this_thread::sleep_for(kQuitBackstop);
  std::_Exit(0);
}

}  // namespace kavro
