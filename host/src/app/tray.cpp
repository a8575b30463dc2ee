#include "app/tray.h"

namespace kavro {

Tray::Tray(const QIcon& icon, HostActions& actions, QObject* parent) : QObject(parent), icon_(icon) {
  menu_.addAction(&actions.show_action());
  menu_.addAction(&actions.quit_action());
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, &actions, &HostActions::handle_tray_click);
  icon_.show();
}

void Tray::show_message(const QString& title, const QString& body) { icon_.showMessage(title, body, icon_.icon()); }

void Tray::hide() { icon_.hide(); }

}  // namespace kavro
