#pragma once

#include <QThreadPool>
#include <QWebChannel>
#include <QWebEngineProfile>

#include <memory>

#include "app/app_context.h"
#include "app/asset_scheme_handler.h"
#include "app/host_actions.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/startup_trace.h"
#include "app/tray.h"
#include "bridge/bridge.h"
#include "platform/platform.h"
#include "update/installer_signature.h"
#include "update/updater.h"

namespace kavro {

// The running shell: the window "main" on the embedded pages, the bridge, the tray and the
// hand-over from later starts. Built on the main thread once the program holds its lock.
class HostApp : public QObject, private ShellServices {
  Q_OBJECT
 public:
  // Throws StartupError when a part cannot be built.
  HostApp(const AppContext& context, Platform& platform, SingleInstance& instance, StartupTrace trace);
  ~HostApp() override;

  // Loads the start page; the window appears when it is there.
  void start();

 private:
  std::string version() const override;
  void minimize_window() override;
  void toggle_maximize_window() override;
  bool window_maximized() const override;
  void close_window() override;
  void start_window_drag() override;
  OpenResult open_external(const std::string& url) override;
  void notify(const std::string& title, const std::string& body, std::optional<std::int64_t> id) override;

  // The shell's clean-up on the main thread (hide everything), then the event loop ends with
  // exit code 0. Callable from any thread.
  void end_program();
  // After the quit grace: end_program, and should the loop not wind down, the process still ends.
  void end_after_grace();
  void reveal();

  const AppContext& context_;
  Platform& platform_;
  StartupTrace trace_;
  QIcon icon_;
  AssetSchemeHandler assets_;
  std::unique_ptr<QWebEngineProfile> profile_;
  Bridge bridge_;
  QWebChannel channel_;
  MainWindow window_;
  HostActions actions_;
  Tray tray_;
  DetachedSignatureVerifier installer_verifier_;
  Updater updater_;
  QThreadPool workers_;  // last: stopped first, so no task outlives what it answers through
};

}  // namespace kavro
