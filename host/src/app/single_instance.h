#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

namespace kavro {

// One running program per user: a lock file in the user's runtime folder, and a local socket
// beside it on which a later start asks the running one to show its window. A lock left by a
// program that is no longer running is taken over.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder` is the per-user runtime folder; `name` names the lock and the socket in it.
  SingleInstance(const QString& folder, const QString& name, QObject* parent = nullptr);

  // Takes the lock and starts listening; false when another running program holds it.
  // Throws StartupError when the lock can be neither taken nor found held.
  bool claim();
  // From a start that lost the claim: asks the running program to show its window. False when
  // it did not answer in time.
  bool forward_to_running(std::chrono::milliseconds timeout) const;

  QString lock_path() const;
  QString socket_path() const;

 signals:
  void activation_requested();

 private:
  void on_connection();

  QString folder_;
  QString name_;
  QLockFile lock_;
  QLocalServer server_;
};

// The per-user runtime folder ($XDG_RUNTIME_DIR, else the toolkit's private fallback).
QString runtime_folder();

}  // namespace kavro
