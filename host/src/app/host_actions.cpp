#include "app/host_actions.h"

#include <system_error>
#include <thread>

#include "app/fatal.h"

namespace kavro {
namespace {

void show_window(QWidget& window) {
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
}

}  // namespace

HostActions::HostActions(QWidget* window, EmitEvent emit_event, EndProcess end_process,
                         std::chrono::milliseconds quit_grace, QObject* parent)
    : QObject(parent),
      window_(window),
      emit_event_(std::move(emit_event)),
      end_process_(std::move(end_process)),
      quit_grace_(quit_grace),
      quit_("Quit"),
      show_("Show") {
  quit_.setObjectName("quit");
  show_.setObjectName("show");
  connect(&show_, &QAction::triggered, this, [this] { handle_tray_menu(show_.objectName()); });
  connect(&quit_, &QAction::triggered, this, [this] { handle_tray_menu(quit_.objectName()); });
}

void HostActions::handle_tray_menu(const QString& id) {
  if (id == QLatin1String("show")) {
    show_then_focus();
  } else if (id == QLatin1String("quit")) {
    quit();
  }
}

void HostActions::handle_tray_click(QSystemTrayIcon::ActivationReason reason) {
  // Trigger is the left button's release; a double click has already shown the window on it.
  if (reason == QSystemTrayIcon::Trigger) show_then_focus();
}

void HostActions::handle_second_instance() {
  if (!window_) fatal_exit("no main window");
  window_->activateWindow();
  show_window(*window_);
}

void HostActions::show_then_focus() {
  if (!window_) return;
  show_window(*window_);
  window_->activateWindow();
}

void HostActions::quit() {
  emit_event_("app:quit", "null");
  try {
    std::thread([end = end_process_, grace = quit_grace_] {
      std::this_thread::sleep_for(grace);
      end();
    }).detach();
  } catch (const std::system_error& e) {
    fatal_exit(std::string("unable to start the quit thread: ") + e.what());
  }
}

}  // namespace kavro
