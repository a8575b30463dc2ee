#include "update/updater.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "update/http_status.h"
#include "update/installer_file.h"
#include "update/update_error.h"
#include "update/update_origin.h"

namespace kavro {
namespace {

constexpr std::int64_t kMaxSignatureBytes = 64 * 1024;

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// The header's version when every byte is visible ASCII or a tab, trimmed; else none.
std::optional<std::string> declared_version(const std::optional<QByteArray>& header) {
  if (!header) return std::nullopt;
  for (const char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  std::string version = trimmed(header->toStdString());
  if (version.empty()) return std::nullopt;
  return version;
}

void check_status(int status) {
  if (status < 200 || status > 299) throw UpdateError("Download failed: HTTP " + http_status_text(status));
}

class InstallerSink : public DownloadSink {
 public:
  InstallerSink(InstallerFile& file, const UpdateEnv& env, const std::optional<std::string>& expected)
      : file_(file), env_(env), expected_(expected) {}

  void head(const ResponseHead& head) override {
    check_status(head.status);
    if (expected_) {
      const auto got = declared_version(head.setup_version);
      if (got != expected_) {
        throw UpdateError("Update rejected: server returned setup v" + got.value_or("?") + " but v" + *expected_ +
                          " was expected (likely a cached/stale installer)");
      }
    }
    if (head.declared_length && *head.declared_length > env_.limits.max_bytes) {
      throw UpdateError("Update rejected: too large");
    }
    env_.emit_progress(progress_json(0, 0, head.declared_length.value_or(0)));
  }
  void body(QByteArrayView bytes) override { file_.write(bytes); }

 private:
  InstallerFile& file_;
  const UpdateEnv& env_;
  const std::optional<std::string>& expected_;
};

class SignatureSink : public DownloadSink {
 public:
  void head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      throw UpdateError("Update rejected: the installer's signature could not be downloaded (HTTP " +
                        http_status_text(head.status) + ")");
    }
  }
  void body(QByteArrayView bytes) override { text.append(bytes.data(), static_cast<std::size_t>(bytes.size())); }
  std::string text;
};

// Clears the running mark however the update ends.
struct RunningMark {
  std::atomic<bool>& running;
  ~RunningMark() { running = false; }
};

}  // namespace

std::string progress_json(std::int64_t downloaded, int percent, std::int64_t total) {
  return nlohmann::ordered_json{{"downloaded", downloaded}, {"percent", percent}, {"total", total}}.dump();
}

Updater::Updater(UpdateEnv env) : env_(std::move(env)) {}

void Updater::run(const std::string& url, const std::optional<std::string>& expected_version) {
  if (running_.exchange(true)) throw UpdateError("An update is already in progress");
  const RunningMark mark{running_};
  if (!update_url_allowed(url, env_.allowed_prefixes)) throw UpdateError(origin_refusal(url, env_.allowed_prefixes));
  std::optional<std::string> expected;
  if (expected_version) {
    if (auto version = trimmed(*expected_version); !version.empty()) expected = std::move(version);
  }

  InstallerFile file(env_.temporary_folder, installer_file_name(url));
  InstallerSink sink(file, env_, expected);
  const std::int64_t length = download(QString::fromStdString(url), env_.limits, sink);
  env_.emit_progress(progress_json(length, 100, length));
  file.seal();

  std::string signature;
  if (const auto signature_url = env_.verifier->signature_url(url)) signature = fetch_signature(*signature_url);
  env_.verifier->verify(file.read_descriptor(), signature, {expected, env_.running_version});

  try {
    env_.start_installer(file.read_descriptor(), file.path());
  } catch (const std::exception& e) {
    throw UpdateError(std::string("Launch failed: ") + e.what());
  }
  file.keep();
  env_.end_program();
}

std::string Updater::fetch_signature(const std::string& url) const {
  if (!update_url_allowed(url, env_.allowed_prefixes)) throw UpdateError(origin_refusal(url, env_.allowed_prefixes));
  DownloadLimits limits = env_.limits;
  limits.max_bytes = kMaxSignatureBytes;
  SignatureSink sink;
  try {
    download(QString::fromStdString(url), limits, sink);
  } catch (const UpdateError& e) {
    const std::string text = e.what();
    if (text.starts_with("Update rejected:")) throw;
    throw UpdateError("Update rejected: the installer's signature could not be downloaded (" + text + ")");
  }
  return sink.text;
}

}  // namespace kavro
