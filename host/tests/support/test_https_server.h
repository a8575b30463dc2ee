#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kavro::testing {

// One canned answer.
struct TestResponse {
  int status = 200;
  QByteArray reason = "OK";
  std::vector<std::pair<QByteArray, QByteArray>> headers{};
  QByteArray body{};
  // The Content-Length sent: the body's length by default; none: the body ends when the
  // connection closes.
  std::optional<qint64> declared_length{};
  bool declare_length = true;
  bool stall = false;             // accepts and never answers
  bool stall_after_head = false;  // sends the head and part of the body, then nothing
};

// An https server on 127.0.0.1 with a certificate made for it, answering GETs by path. Runs on
// the thread that made it, so the client must run an event loop on that thread (the updater's
// download does).
class TestHttpsServer {
 public:
  TestHttpsServer();

  void serve(const QByteArray& path, TestResponse response) { routes_[path] = std::move(response); }
  // "https://127.0.0.1:<port>/"
  QByteArray origin() const;
  const QSslCertificate& certificate() const { return certificate_; }
  // Paths asked for, in order.
  const std::vector<QByteArray>& requests() const { return requests_; }

 private:
  void answer(QSslSocket* socket);

  QTemporaryDir folder_;
  QSslCertificate certificate_;
  QSslKey key_;
  QSslServer server_;
  std::map<QByteArray, TestResponse> routes_;
  std::vector<QByteArray> requests_;
};

}  // namespace kavro::testing
