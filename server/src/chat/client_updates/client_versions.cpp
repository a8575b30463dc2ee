#include "chat/client_updates/client_versions.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "base/ascii.h"
#include "net/web_address.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxVersionBytes = 64;

struct Field {
  const char* key;
  std::string ClientVersions::*member;
  bool address;
};
constexpr Field kFields[] = {
    {"minimumVersion", &ClientVersions::minimum_version, false},
    {"latestVersion", &ClientVersions::latest_version, false},
    {"updateUrl", &ClientVersions::update_url, true},
    {"setupUrl", &ClientVersions::setup_url, true},
};

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    if (!base::is_visible_ascii(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> version_problem(std::string_view version) {
  if (version.size() > kMaxVersionBytes || !visible_ascii(version)) {
    return "a version is at most 64 visible characters, without spaces";
  }
  return std::nullopt;
}

std::optional<std::string> address_problem(std::string_view url) {
  if (url.empty()) return std::nullopt;
  if (!net::parse_web_address(url)) {
    return "an address is an http or https URL like https://kavro.example/download";
  }
  return std::nullopt;
}

std::variant<ClientVersions, std::string> parse_client_versions(std::string_view text) {
  const auto parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::string("not a JSON object");
  ClientVersions versions;
  for (const auto& field : kFields) {
    const auto found = parsed.find(field.key);
    if (found == parsed.end() || found->is_null()) continue;
    if (!found->is_string()) return std::string(field.key) + " must be a text";
    const auto& value = found->get_ref<const std::string&>();
    if (auto problem = field.address ? address_problem(value) : version_problem(value)) {
      return std::string(field.key) + ": " + *problem;
    }
    versions.*field.member = value;
  }
  return versions;
}

std::string client_versions_text(const ClientVersions& versions) {
  nlohmann::ordered_json text = nlohmann::ordered_json::object();
  for (const auto& field : kFields) text[field.key] = versions.*field.member;
  return text.dump(2) + "\n";
}

ClientVersionsFile::ClientVersionsFile(std::filesystem::path path) : path_(std::move(path)) {}

const ClientVersions& ClientVersionsFile::current() {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) {
    // No file: nothing is known.
    current_ = {};
    read_.reset();
    return current_;
  }
  const Stamp stamp{static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(status.st_size)};
  if (read_ == stamp) return current_;
  read_ = stamp;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = parse_client_versions(text.str());
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "kavro-server: " << path_.string() << ": " << *problem << "; keeping the versions read before\n";
  } else {
    current_ = std::get<ClientVersions>(std::move(parsed));
  }
  return current_;
}

void add_client_version_route(net::Router& router, ClientVersionsFile& file) {
  router.add(
      "GET", "/api/client/version",
      [&file](net::RestRequest&) {
        const auto& versions = file.current();
        auto response = net::make_json(200, {{"minimumVersion", versions.minimum_version},
                                             {"latestVersion", versions.latest_version},
                                             {"updateUrl", versions.update_url},
                                             {"setupUrl", versions.setup_url}});
        response.set_header("Cache-Control", "no-store");
        return response;
      },
      net::Access::anonymous);
}

}  // namespace kavro::chat
