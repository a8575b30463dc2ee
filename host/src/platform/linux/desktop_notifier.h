#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

namespace kavro {

// Notifications through the freedesktop notification service (org.freedesktop.Notifications)
// on a D-Bus connection. The call is asynchronous; `unavailable` runs when nothing answers, and
// `clicked` when the user clicks the notification (the service's "default" action).
class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  DesktopNotifier(QDBusConnection bus, QString app_name, QObject* parent = nullptr);
  void show(const QString& title, const QString& body, std::function<void()> clicked,
            std::function<void()> unavailable);

 private slots:
  void on_action_invoked(uint id, const QString& action);
  void on_closed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  QString app_name_;
  // The shown notifications' clicks by the service's id, until they close.
  std::map<uint, std::function<void()>> clicks_;
};

}  // namespace kavro
