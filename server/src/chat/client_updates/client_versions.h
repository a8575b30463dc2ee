#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "net/router.h"

namespace kavro::chat {

// Which client versions may still run and where a newer one comes from. Empty fields: no
// minimum, no newer version known, the client's own default addresses.
struct ClientVersions {
  std::string minimum_version;
  std::string latest_version;
  std::string update_url;  // the page for a manual update
  std::string setup_url;   // the installer

  bool operator==(const ClientVersions&) const = default;
};

// The versions file, a JSON object {minimumVersion, latestVersion, updateUrl, setupUrl}, each a
// text and each optional: versions of at most 64 visible characters, http(s) addresses. The
// problem otherwise.
std::variant<ClientVersions, std::string> parse_client_versions(std::string_view text);
std::string client_versions_text(const ClientVersions& versions);
// One field as the file would hold it; the problem when it could not be.
std::optional<std::string> version_problem(std::string_view version);
std::optional<std::string> address_problem(std::string_view url);

// The versions file as the service reads it: again whenever it changed (an admin command or an
// edit), so that versions change while the service runs. A file that cannot be read as versions
// keeps those read before, and says so on the error stream once. Loop thread only.
class ClientVersionsFile {
 public:
  explicit ClientVersionsFile(std::filesystem::path path);

  const ClientVersions& current();
  const std::filesystem::path& path() const { return path_; }

 private:
  // What tells one version of the file from another: an atomic replace makes a new file.
  struct Stamp {
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::filesystem::path path_;
  std::optional<Stamp> read_;
  ClientVersions current_;
};

// GET /api/client/version, anonymous: {minimumVersion, latestVersion, updateUrl, setupUrl}.
void add_client_version_route(net::Router& router, ClientVersionsFile& file);

}  // namespace kavro::chat
