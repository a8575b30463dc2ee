#pragma once

#include <filesystem>
#include <optional>

#include "net/http_types.h"
#include "net/static_files.h"

namespace kavro::chat {

// The installers the chat service hands out, from the folder its configuration names, to anyone:
// files at the top of the folder named "Kavro" and letters, digits, ".", "_" or "-"
// (KavroSetup.exe, Kavro.AppImage, Kavro_1.60.0_amd64.AppImage) and their ".sig" signatures.
// An installer carries "x-kavro-setup-version": the version its signature file names, else the
// first line of its ".version" file.
class InstallerFiles {
 public:
  // An empty folder serves nothing.
  explicit InstallerFiles(std::filesystem::path folder);

  // The answer to a GET or HEAD of one of those files, or nothing.
  std::optional<net::HttpResponse> serve(const net::HttpRequest& request) const;

 private:
  std::optional<std::string> declared_version(const std::filesystem::path& installer) const;

  std::filesystem::path folder_;
  net::StaticFiles files_;
};

}  // namespace kavro::chat
