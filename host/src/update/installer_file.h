#pragma once

#include <QByteArrayView>

#include <filesystem>
#include <string>

namespace kavro {

// A downloaded installer in a folder of its own: a fresh name under the temporary folder, open
// to its owner only. It is written through one descriptor, then sealed: from there on it is only
// open for reading, and that descriptor is what is verified and started, so nothing can be put
// in its place in between. Deleted with its folder unless kept.
class InstallerFile {
 public:
  // Throws UpdateError "Write failed: {e}".
  InstallerFile(const std::filesystem::path& parent, const std::string& name);
  ~InstallerFile();
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  // Throws UpdateError "Write failed: {e}".
  void write(QByteArrayView bytes);
  // Ends the writing. Throws UpdateError "Write failed: {e}".
  void seal();
  int read_descriptor() const { return read_fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Leaves the file in place once it runs.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int write_fd_ = -1;
  int read_fd_ = -1;
  bool keep_ = false;
};

// The file name an installer address ends with, when it is a plain one ("Kavro_1.60.0_amd64.AppImage"),
// else "KavroSetup".
std::string installer_file_name(const std::string& url);

}  // namespace kavro
