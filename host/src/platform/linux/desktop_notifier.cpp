#include "platform/linux/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace kavro {

namespace {
constexpr int kCallTimeoutMs = 5000;
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString app_name, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), app_name_(std::move(app_name)) {}

void DesktopNotifier::show(const QString& title, const QString& body, std::function<void()> unavailable) {
  if (!bus_.isConnected()) {
    unavailable();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
  call << app_name_ << 0u << QString() << title << body << QStringList() << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, unavailable = std::move(unavailable)] {
    if (watcher->isError()) unavailable();
    watcher->deleteLater();
  });
}

}  // namespace kavro
