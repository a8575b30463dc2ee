#include "update/installer_file.h"

#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "update/update_error.h"

namespace kavro {
namespace {

[[noreturn]] void write_failed(int error) { throw UpdateError(std::string("Write failed: ") + std::strerror(error)); }

bool plain_name(const QString& name) {
  if (name.isEmpty() || name.size() > 128 || name.startsWith('.')) return false;
  for (const QChar c : name) {
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

InstallerFile::InstallerFile(const std::filesystem::path& parent, const std::string& name) {
  std::string pattern = (parent / "kavro-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) write_failed(errno);  // mode 0700
  folder_ = pattern;
  path_ = folder_ / name;
  write_fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (write_fd_ < 0) {
    const int error = errno;
    ::rmdir(folder_.c_str());
    write_failed(error);
  }
}

InstallerFile::~InstallerFile() {
  if (write_fd_ >= 0) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (keep_) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void InstallerFile::write(QByteArrayView bytes) {
  const char* data = bytes.data();
  auto left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t written = ::write(write_fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void InstallerFile::seal() {
  if (::fsync(write_fd_) != 0 || ::fchmod(write_fd_, 0500) != 0) write_failed(errno);
  // The same file, whatever its name now points at.
  const std::string same = "/proc/self/fd/" + std::to_string(write_fd_);
  read_fd_ = ::open(same.c_str(), O_RDONLY | O_CLOEXEC);
  if (read_fd_ < 0) write_failed(errno);
  ::close(write_fd_);
  write_fd_ = -1;
}

std::string installer_file_name(const std::string& url) {
  const QString name = QUrl(QString::fromStdString(url)).fileName();
  return plain_name(name) ? name.toStdString() : "KavroSetup";
}

}  // namespace kavro
