#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::app {

// 32 secret bytes from which the services derive their keys. It has no stream operator on
// purpose: it never goes into a log line.
class Secret {
 public:
  static constexpr std::size_t kSize = 32;
  explicit Secret(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}

  // Exactly 64 hexadecimal digits.
  static std::optional<Secret> from_hex(std::string_view text);
  std::string to_hex() const;
  const std::array<unsigned char, kSize>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kSize> bytes_;
};

struct ListenerAddress {
  std::string host;
  std::uint16_t port = 0;  // 0: a free port, printed on start
};

// How kavro-server runs: defaults, then the optional JSON file, then KAVRO_* variables, then
// flags, each over the one before.
struct ServerConfig {
  std::filesystem::path data_dir = "data";
  std::filesystem::path web_root;  // empty: the web build beside the executable
  ListenerAddress chat{"127.0.0.1", 8470};
  ListenerAddress voice{"127.0.0.1", 8471};
  ListenerAddress account{"127.0.0.1", 8472};
  // The address users reach the chat service at, which links it hands out (invites) name;
  // empty: the chat listener's own.
  std::string public_url;
  // Web client origins allowed across origins, besides the chat listener's own.
  std::vector<std::string> web_origins;
  // The forwarding unit's UDP port on the voice host, and the addresses browsers are told to
  // send media to (empty: the voice host).
  std::uint16_t media_port = 0;
  std::vector<std::string> announced_addresses;
  // What one user's uploads may hold together, in MiB.
  std::uint64_t media_quota_mb = 2048;
  // Open connections each listener takes at most; unset: as many as the process's descriptor
  // limit (raised at start) leaves room for.
  std::optional<std::size_t> max_connections;
  // The client versions the chat service answers with, read again whenever the file changes;
  // empty: client-version.json in the data folder.
  std::filesystem::path client_version_file;
  // The folder of the installers and their signatures that the chat service hands out; empty:
  // none.
  std::filesystem::path installer_dir;
  // Where the chat service gets the brand icons of activity lines ("<base>/<slug>/<colour>");
  // empty: none.
  std::string activity_icon_base;
  // How long an unanswered one-to-one call rings before it ends as missed.
  std::uint32_t ring_seconds = 45;
  // Requests the service makes itself trust this certificate authority file instead of the
  // system's (a test's own); and, for tests only, may reach loopback where only public
  // addresses are allowed (bot event posts).
  std::filesystem::path outbound_ca_file;
  bool outbound_allow_loopback = false;
  // The GIF provider the service relays search and trending from: its API address and key.
  // Without an address the GIF routes answer 503. The key never leaves the service.
  std::string gif_provider_url;
  std::string gif_provider_key;
  // The music service's application: its authorisation server, its API and the client
  // credentials of this deployment. Without all four the music link is off (503).
  std::string music_accounts_url;
  std::string music_api_url;
  std::string music_client_id;
  std::string music_client_secret;
  // Configured here; when absent the data directory's generated one is used.
  std::optional<Secret> secret;
  // The assistant's model: an OpenAI-compatible chat-completions address, the model's name and
  // its key (never from a flag: a process list shows flags). No address: the assistant is off.
  std::string assistant_url;
  std::string assistant_model;
  std::string assistant_key;
};

struct ConfigError {
  std::string message;
};

// Only the KAVRO_* variables matter.
using Environment = std::map<std::string, std::string, std::less<>>;
using FileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Reads the flags after the program name, the environment and, named by --config or
// KAVRO_CONFIG, the JSON file.
std::variant<ServerConfig, ConfigError> load_server_config(std::span<const std::string_view> args,
                                                           const Environment& env, const FileReader& read_file);

// The client versions file the configuration names, or the data folder's.
std::filesystem::path client_version_path(const ServerConfig& config);

// A key for one use only (account form tokens, media tokens, sealed music-service tokens):
// HMAC-SHA256 of `purpose` under the server secret, in hex. Throws without a secret.
std::string derived_key(const ServerConfig& config, std::string_view purpose);

Environment kavro_environment(char** envp);
std::optional<std::string> read_text_file(const std::filesystem::path& path);
std::string server_usage();

}  // namespace kavro::app
