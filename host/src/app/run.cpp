#include "app/run.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/asset_scheme_handler.h"
#include "app/browser_arguments.h"
#include "app/context_thread.h"
#include "app/fatal.h"
#include "app/host_app.h"
#include "app/qt_text.h"
#include "app/single_instance.h"
#include "app/startup_trace.h"
#include "platform/linux/linux_platform.h"

namespace kavro {
namespace {

constexpr std::chrono::seconds kHandOverTimeout{5};

void set_environment(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    fatal_exit("unable to set " + std::string(name) + " to \"" + std::string(value) + "\": " + std::strerror(errno));
  }
}

}  // namespace

int run(int argc, char** argv, AssetTable assets) {
  const StartupTrace trace = StartupTrace::from_environment();
  trace.mark("main");
  hold_startup_messages();
  // The engine lists its whole set-up on every start; QT_LOGGING_RULES can still ask for it.
  QLoggingCategory::setFilterRules("qt.webenginecontext.info=false");
  set_environment(kWebviewArgumentsVariable, kWebviewArguments);

  AppContext context;
  try {
    context = build_on_context_thread([assets] { return build_app_context(assets); });
  } catch (const StartupError& e) {
    fatal_exit(e.what());
  }
  trace.mark("context");
  // Qt WebEngine reads its Chromium switches from here: the same arguments plus the window's.
  set_environment("QTWEBENGINE_CHROMIUM_FLAGS",
                  merge_browser_arguments({kWebviewArguments, context.window.browser_arguments}));
  // Chromium's sandbox cannot run as root; for everyone else it stays on.
  if (::geteuid() == 0) set_environment("QTWEBENGINE_DISABLE_SANDBOX", "1");

  register_asset_scheme();
  // The engine draws without a GPU, so the window needs no OpenGL either: no context is made
  // and no GL driver is loaded (on a display without one, Mesa's software driver, 37 MiB).
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) set_environment("QT_XCB_GL_INTEGRATION", "none");
  QApplication app(argc, argv);
  trace.mark("qt");
  QApplication::setApplicationName(qt_text(context.package.product_name));
  QApplication::setOrganizationName(qt_text(context.package.authors));
  QApplication::setApplicationVersion(qt_text(context.package.version));

  try {
    SingleInstance instance(runtime_folder(), qt_text(context.package.identifier));
    if (!instance.claim()) {
      release_startup_messages();
      if (!instance.forward_to_running(kHandOverTimeout)) {
        std::fprintf(stderr, "kavro: another Kavro is running but did not answer\n");
      }
      return 0;
    }
    LinuxPlatform platform(qt_text(context.package.product_name), startup_program());
    HostApp host(context, platform, instance, trace);
    trace.mark("shell");
    host.start();
    QTimer::singleShot(0, &app, release_startup_messages);
    return QApplication::exec();
  } catch (const std::exception& e) {
    fatal_exit("running the application failed: " + std::string(e.what()));
  }
}

}  // namespace kavro
