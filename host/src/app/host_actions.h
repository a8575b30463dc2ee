#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kavro {

// What the tray and a second start of the program do to the window, and quitting.
class HostActions : public QObject {
  Q_OBJECT
 public:
  using EmitEvent = std::function<void(std::string_view name, std::string payload_json)>;
  // Runs on the quit thread once the grace has passed; ends the process with exit code 0.
  using EndProcess = std::function<void()>;

  static constexpr std::chrono::milliseconds kQuitGrace{3000};

  // `window` may be null (no window: the tray's actions do nothing).
  HostActions(QWidget* window, EmitEvent emit_event, EndProcess end_process,
              std::chrono::milliseconds quit_grace = kQuitGrace, QObject* parent = nullptr);

  // The tray menu's items, in menu order; their object names are the item ids.
  QAction& show_action() { return show_; }
  QAction& quit_action() { return quit_; }

  // A menu item by id: "show" shows and focuses the window, "quit" quits; others do nothing.
  void handle_tray_menu(const QString& id);
  // A left click (the release) shows and focuses the window; every other tray event is ignored.
  void handle_tray_click(QSystemTrayIcon::ActivationReason reason);
  // Another start of the program: focus the window, then show it. Its arguments are not used.
  void handle_second_instance();

 private:
  void show_then_focus();
  // "app:quit" to the page at once; the process ends after the grace whatever the page does.
  void quit();

  QPointer<QWidget> window_;
  EmitEvent emit_event_;
  EndProcess end_process_;
  std::chrono::milliseconds quit_grace_;
  QAction quit_;
  QAction show_;
};

}  // namespace kavro
