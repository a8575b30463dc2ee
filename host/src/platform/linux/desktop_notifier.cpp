#include "platform/linux/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kavro {

namespace {
constexpr int kCallTimeoutMs = 5000;
// A service that never says a notification closed must not make the map grow for good.
constexpr std::size_t kMaxRemembered = 64;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString app_name, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), app_name_(std::move(app_name)) {
  if (!bus_.isConnected()) return;
  // D-Bus signals connect by signature, which needs Qt's slot strings.
  bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
               SLOT(on_action_invoked(uint, QString)));
  bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(on_closed(uint, uint)));
}

void DesktopNotifier::show(const QString& title, const QString& body, std::function<void()> clicked,
                           std::function<void()> unavailable) {
  if (!bus_.isConnected()) {
    unavailable();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // app_name, replaces_id, app_icon, summary, body, actions (key, label pairs), hints,
  // expire_timeout (-1: the server's)
  call << app_name_ << 0u << QString() << title << body << QStringList{"default", "Open"} << QVariantMap() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, clicked = std::move(clicked), unavailable = std::move(unavailable)] {
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
              unavailable();
            } else {
              if (clicks_.size() >= kMaxRemembered) clicks_.erase(clicks_.begin());
              clicks_[reply.value()] = clicked;
            }
            watcher->deleteLater();
          });
}

void DesktopNotifier::on_action_invoked(uint id, const QString& action) {
  const auto found = clicks_.find(id);
  if (found == clicks_.end() || action != "default") return;
  const auto clicked = found->second;
  clicks_.erase(found);
  if (clicked) clicked();
}

void DesktopNotifier::on_closed(uint id, uint) { clicks_.erase(id); }

}  // namespace kavro
