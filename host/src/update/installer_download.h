#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kavro {

struct DownloadLimits {
  std::int64_t max_bytes = 209'715'200;  // inclusive
  // Longest wait for the next bytes, from the connection's start on: a server that stalls
  // fails the download instead of holding it open for good.
  std::chrono::milliseconds stall_timeout{30'000};
  QList<QSslCertificate> extra_authorities;  // trusted besides the system's (tests)
};

// What the response's head says.
struct ResponseHead {
  int status = 0;
  std::optional<QByteArray> setup_version;  // "x-kavro-setup-version", as sent
  std::optional<std::int64_t> declared_length;
};

// Takes the response as it arrives; throwing UpdateError from either call ends the download
// with that text.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual void head(const ResponseHead& head) = 0;
  virtual void body(QByteArrayView bytes) = 0;
};

// GETs an address without following redirects, on the calling thread (which needs no
// event loop of its own running). Returns the body's length. Throws UpdateError: "Download
// failed: {e}" when no response came, "Read failed: {e}" when the body broke off, "Update
// rejected: too large" past the limit, or the text the sink threw.
std::int64_t download(const QString& url, const DownloadLimits& limits, DownloadSink& sink);

}  // namespace kavro
