#include "update/installer_download.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

#include "update/update_error.h"

namespace kavro {
namespace {

constexpr char kVersionHeader[] = "x-kavro-setup-version";

ResponseHead head_of(const QNetworkReply& reply) {
  ResponseHead head;
  head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply.hasRawHeader(kVersionHeader)) head.setup_version = reply.rawHeader(kVersionHeader);
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) head.declared_length = length.toLongLong();
  return head;
}

// One download: the reply's signals drive it; the first failure ends it.
class Transfer {
 public:
  Transfer(QNetworkReply& reply, const DownloadLimits& limits, DownloadSink& sink)
      : reply_(reply), limits_(limits), sink_(sink) {
    stall_.setSingleShot(true);
    QObject::connect(&stall_, &QTimer::timeout, [this] {
      fail(head_seen_ ? "Read failed: the server stopped sending" : "Download failed: the server did not answer");
    });
    QObject::connect(&reply_, &QNetworkReply::metaDataChanged, [this] { take_head(); });
    QObject::connect(&reply_, &QNetworkReply::readyRead, [this] { take_body(); });
    QObject::connect(&reply_, &QNetworkReply::finished, &loop_, &QEventLoop::quit);
  }

  std::int64_t run() {
    stall_.start(limits_.stall_timeout);
    if (!reply_.isFinished()) loop_.exec();
    if (failure_) throw UpdateError(*failure_);
    if (reply_.error() != QNetworkReply::NoError && !head_seen_ &&
        !reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      throw UpdateError("Download failed: " + reply_.errorString().toStdString());
    }
    take_head();
    if (failure_) throw UpdateError(*failure_);
    take_body();
    if (failure_) throw UpdateError(*failure_);
    if (reply_.error() != QNetworkReply::NoError) {
      throw UpdateError("Read failed: " + reply_.errorString().toStdString());
    }
    return received_;
  }

 private:
  void take_head() {
    if (head_seen_ || failure_ || !reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    head_seen_ = true;
    guarded([&] { sink_.head(head_of(reply_)); });
  }

  void take_body() {
    if (failure_) return;
    take_head();
    if (failure_ || !head_seen_) return;
    stall_.start(limits_.stall_timeout);
    const QByteArray bytes = reply_.readAll();
    if (bytes.isEmpty()) return;
    received_ += bytes.size();
    if (received_ > limits_.max_bytes) return fail("Update rejected: too large");
    guarded([&] { sink_.body(bytes); });
  }

  template <typename Step>
  void guarded(Step step) {
    try {
      step();
    } catch (const UpdateError& e) {
      fail(e.what());
    }
  }

  void fail(std::string text) {
    if (failure_) return;
    failure_ = std::move(text);
    stall_.stop();
    // The reply is deleted right after, which ends its transfer.
    loop_.quit();
  }

  QNetworkReply& reply_;
  const DownloadLimits& limits_;
  DownloadSink& sink_;
  QEventLoop loop_;
  QTimer stall_;
  bool head_seen_ = false;
  std::int64_t received_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

std::int64_t download(const QString& url, const DownloadLimits& limits, DownloadSink& sink) {
  if (!QSslSocket::supportsSsl()) throw UpdateError("HTTP client init failed: TLS is not available");
  QNetworkAccessManager manager;
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager.setAutoDeleteReplies(false);

  QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // The declared length and the limit count the bytes as they are stored, never unpacked ones.
  request.setRawHeader("Accept-Encoding", "identity");
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!limits.extra_authorities.isEmpty()) tls.addCaCertificates(limits.extra_authorities);
  request.setSslConfiguration(tls);

  const std::unique_ptr<QNetworkReply> reply(manager.get(request));
  return Transfer(*reply, limits, sink).run();
}

}  // namespace kavro
