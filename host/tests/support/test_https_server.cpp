#include "support/test_https_server.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>

#include <stdexcept>

namespace kavro::testing {
namespace {

QByteArray read_all(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

}  // namespace

TestHttpsServer::TestHttpsServer() {
  const QString key = folder_.filePath("key.pem");
  const QString certificate = folder_.filePath("certificate.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1"});
  if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) {
    throw std::runtime_error("openssl could not make a certificate: " + openssl.readAllStandardError().toStdString());
  }
  certificate_ = QSslCertificate(read_all(certificate), QSsl::Pem);
  key_ = QSslKey(read_all(key), QSsl::Ec, QSsl::Pem);

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificate_);
  tls.setPrivateKey(key_);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_.setSslConfiguration(tls);
  QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
    while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) {
      QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] { answer(socket); });
      QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the test server cannot listen");
}

QByteArray TestHttpsServer::origin() const {
  return "https://127.0.0.1:" + QByteArray::number(server_.serverPort()) + "/";
}

void TestHttpsServer::answer(QSslSocket* socket) {
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  socket->setProperty("request", request);
  if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
  socket->setProperty("answered", true);
  const QByteArray path = request.split(' ').value(1);
  requests_.push_back(path);
  const auto route = routes_.find(path);
  const TestResponse response = route == routes_.end()
                                    ? TestResponse{.status = 404, .reason = "Not Found", .body = "no such file"}
                                    : route->second;
  if (response.stall) return;

  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.declare_length) {
    head += "Content-Length: " + QByteArray::number(response.declared_length.value_or(response.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (response.stall_after_head) {
    socket->write(head + response.body.left(response.body.size() / 2));
    return;
  }
  socket->write(head + response.body);
  socket->disconnectFromHost();
}

}  // namespace kavro::testing
