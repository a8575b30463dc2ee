#include "chat/client_updates/installer_files.h"

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "chat/client_updates/client_versions.h"

namespace kavro::chat {
namespace {

constexpr std::string_view kPrefix = "/Kavro";
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxSidecarBytes = 64 * 1024;

bool installer_path(std::string_view path) {
  if (!path.starts_with(kPrefix) || path.size() > kMaxNameBytes) return false;
  for (const char c : path.substr(1)) {
    const bool plain = base::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return path.find("..") == std::string_view::npos;
}

std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kMaxSidecarBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

InstallerFiles::InstallerFiles(std::filesystem::path folder) : folder_(folder), files_(std::move(folder)) {}

std::optional<std::string> InstallerFiles::declared_version(const std::filesystem::path& installer) const {
  std::string version;
  if (const auto signature = read_small(installer.string() + ".sig")) {
    const auto parsed = nlohmann::json::parse(*signature, nullptr, false);
    if (parsed.is_object() && parsed.contains("version") && parsed["version"].is_string()) {
      version = parsed["version"].get<std::string>();
    }
  } else if (const auto text = read_small(installer.string() + ".version")) {
    version = text->substr(0, text->find_first_of("\r\n"));
  }
  if (version.empty() || version_problem(version)) return std::nullopt;
  return version;
}

std::optional<net::HttpResponse> InstallerFiles::serve(const net::HttpRequest& request) const {
  if (folder_.empty() || !installer_path(request.path())) return std::nullopt;
  auto response = files_.serve(request);
  if (!response) return std::nullopt;
  const std::string name(request.path().substr(1));
  const bool signature = name.ends_with(".sig");
  response->set_header("Content-Type", signature ? "application/json" : "application/octet-stream");
  response->set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // A cached installer of an earlier version is what the version header exists to catch.
  response->set_header("Cache-Control", "no-cache");
  if (!signature) {
    if (const auto version = declared_version(folder_ / name)) response->set_header("x-kavro-setup-version", *version);
  }
  return response;
}

}  // namespace kavro::chat
