#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace kavro {

// Notifications through the freedesktop notification service (org.freedesktop.Notifications)
// on a D-Bus connection. The call is asynchronous; `unavailable` runs when nothing answers.
class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  DesktopNotifier(QDBusConnection bus, QString app_name, QObject* parent = nullptr);
  void show(const QString& title, const QString& body, std::function<void()> unavailable);

 private:
  QDBusConnection bus_;
  QString app_name_;
};

}  // namespace kavro
