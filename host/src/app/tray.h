#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "app/host_actions.h"

namespace kavro {

// The tray icon: the menu Show, Quit opens on the right button; the left button shows the
// window. No tooltip. Where the desktop has no tray yet, the icon appears once one starts.
class Tray : public QObject {
  Q_OBJECT
 public:
  Tray(const QIcon& icon, HostActions& actions, QObject* parent = nullptr);

  // A balloon message from the icon: the notification fallback when no service answers.
  void show_message(const QString& title, const QString& body);
  void hide();

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace kavro
