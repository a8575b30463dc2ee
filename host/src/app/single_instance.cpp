#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "app/startup_error.h"

namespace kavro {
namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

}  // namespace

QString runtime_folder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }

SingleInstance::SingleInstance(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent), folder_(folder), name_(name), lock_(QDir(folder).filePath(name + ".lock")) {
  // Only a dead holder makes a lock stale, never its age: the program runs for days.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
}

QString SingleInstance::lock_path() const { return QDir(folder_).filePath(name_ + ".lock"); }

QString SingleInstance::socket_path() const { return QDir(folder_).filePath(name_ + ".socket"); }

bool SingleInstance::claim() {
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) {
    throw StartupError("no runtime folder for the single-instance lock: " + folder_.toStdString());
  }
  if (!lock_.tryLock(0)) {
    if (lock_.error() == QLockFile::LockFailedError) return false;
    throw StartupError("cannot create the single-instance lock " + lock_path().toStdString());
  }
  // We hold the lock, so a socket file left here belongs to a program that is gone.
  QLocalServer::removeServer(socket_path());
  if (!server_.listen(socket_path())) {
    throw StartupError("cannot listen for other starts on " + socket_path().toStdString() + ": " +
                       server_.errorString().toStdString());
  }
  return true;
}

bool SingleInstance::forward_to_running(std::chrono::milliseconds timeout) const {
  const QDeadlineTimer deadline(timeout);
  // The running program may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socket_path());
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
      socket.write(kActivate);
      while (socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
      }
      while (!socket.canReadLine() && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      }
      return socket.readLine() == kAnswer;
    }
    QThread::msleep(50);
  }
  return false;
}

void SingleInstance::on_connection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) socket->abort();
        return;
      }
      if (socket->readLine() == kActivate) {
        socket->write(kAnswer);
        socket->flush();
        emit activation_requested();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace kavro
