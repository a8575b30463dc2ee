#include "app/server_config.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/whole_number.h"
#include "net/http_types.h"
#include "net/web_address.h"
#include "security/digest.h"

namespace kavro::app {
namespace {

// One source of settings, by their names in the file (data_dir, chat_port, ...).
using Settings = std::vector<std::pair<std::string, std::string>>;

// "scheme://host[:port]", as a browser sends it in Origin.
bool is_origin(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  const auto rest = origin.substr(scheme_end + 3);
  if (rest.empty()) return false;
  for (const char c : origin) {
    if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\') return false;
  }
  return rest.find('/') == std::string_view::npos || rest.find('/') == rest.size() - 1;
}

// An http(s) origin, optionally with a path: what a link shown to users starts with, and what
// paths are added to (no query, no fragment), without a quote that would end the attribute or
// the text it is written into.
bool is_public_url(std::string_view url) {
  const auto address = net::parse_web_address(url);
  return address && !address->has_query && !address->has_fragment && url.find('\'') == std::string_view::npos;
}

// Media goes to a literal address: browsers resolve no names in candidates.
bool is_ip_address(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    auto item = net::take_item(text, ',');
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

// Applies one layer. `where` names the layer in messages; values of secrets never appear.
std::optional<ConfigError> apply(ServerConfig& config, const Settings& settings, std::string_view where) {
  const auto bad = [&](std::string_view name, std::string_view why) {
    return ConfigError{std::string(where) + ": " + std::string(name) + " " + std::string(why)};
  };
  // "host" sets every listener, so it goes first and the specific hosts override it.
  for (const auto& [name, value] : settings) {
    if (name != "host") continue;
    if (value.empty()) return bad(name, "needs an address");
    config.chat.host = config.voice.host = config.account.host = value;
  }
  bool origins_reset = false;
  bool announce_reset = false;
  for (const auto& [name, value] : settings) {
    ListenerAddress* listener = name.starts_with("chat_")      ? &config.chat
                                : name.starts_with("voice_")   ? &config.voice
                                : name.starts_with("account_") ? &config.account
                                                               : nullptr;
    const std::string_view field = listener ? std::string_view(name).substr(name.find('_') + 1) : std::string_view{};
    if (name == "host") {
      continue;
    } else if (name == "data_dir") {
      if (value.empty()) return bad(name, "needs a folder");
      config.data_dir = value;
    } else if (name == "web_root") {
      config.web_root = value;
    } else if (listener && field == "host") {
      if (value.empty()) return bad(name, "needs an address");
      listener->host = value;
    } else if (listener && field == "port") {
      const auto port = parse_whole_number<std::uint16_t>(value, 0, 65535);
      if (!port) return bad(name, "must be a port from 0 to 65535, not " + value);
      listener->port = *port;
    } else if (name == "public_url") {
      if (!is_public_url(value))
        return bad(name, "must be an http or https address like https://chat.example, not " + value);
      config.public_url = value;
      while (config.public_url.ends_with('/')) config.public_url.pop_back();
    } else if (name == "web_origin") {
      if (!origins_reset) config.web_origins.clear();
      origins_reset = true;
      for (auto& origin : split_list(value)) {
        if (!is_origin(origin)) return bad(name, "must be an origin like https://app.example, not " + origin);
        config.web_origins.push_back(std::move(origin));
      }
    } else if (name == "media_port") {
      const auto port = parse_whole_number<std::uint16_t>(value, 0, 65535);
      if (!port) return bad(name, "must be a port from 0 to 65535, not " + value);
      config.media_port = *port;
    } else if (name == "announce") {
      if (!announce_reset) config.announced_addresses.clear();
      announce_reset = true;
      for (auto& address : split_list(value)) {
        if (!is_ip_address(address)) return bad(name, "must be an IP address, not " + address);
        config.announced_addresses.push_back(std::move(address));
      }
    } else if (name == "media_quota_mb") {
      const auto megabytes = parse_whole_number<std::uint64_t>(value, 1, 1ULL << 30);
      if (!megabytes) return bad(name, "must be a number of MiB from 1, not " + value);
      config.media_quota_mb = *megabytes;
    } else if (name == "max_connections") {
      const auto count = parse_whole_number<std::size_t>(value, 1, 1U << 30);
      if (!count) return bad(name, "must be a number of connections from 1, not " + value);
      config.max_connections = *count;
    } else if (name == "client_version_file") {
      if (value.empty()) return bad(name, "needs a file");
      config.client_version_file = value;
    } else if (name == "installer_dir") {
      config.installer_dir = value;
    } else if (name == "activity_icon_base") {
      if (!value.empty() && !is_public_url(value))
        return bad(name, "must be an http or https address like https://icons.example, not " + value);
      config.activity_icon_base = value;
      while (config.activity_icon_base.ends_with('/')) config.activity_icon_base.pop_back();
    } else if (name == "ring_seconds") {
      const auto seconds = parse_whole_number<std::uint32_t>(value, 5, 600);
      if (!seconds) return bad(name, "must be a number of seconds from 5 to 600, not " + value);
      config.ring_seconds = *seconds;
    } else if (name == "gif_provider_url" || name == "music_accounts_url" || name == "music_api_url") {
      if (!is_public_url(value)) return bad(name, "must be an http or https address, not " + value);
      auto url = value;
      while (url.ends_with('/')) url.pop_back();
      (name == "gif_provider_url"     ? config.gif_provider_url
       : name == "music_accounts_url" ? config.music_accounts_url
                                      : config.music_api_url) = std::move(url);
    } else if (name == "gif_provider_key" || name == "music_client_id" || name == "music_client_secret") {
      if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) return bad(name, "must be one word");
      (name == "gif_provider_key"  ? config.gif_provider_key
       : name == "music_client_id" ? config.music_client_id
                                   : config.music_client_secret) = value;
    } else if (name == "outbound_ca_file") {
      config.outbound_ca_file = value;
    } else if (name == "secret") {
      auto secret = Secret::from_hex(value);
      if (!secret) return bad(name, "must be 64 hexadecimal digits");
      config.secret = *secret;
    } else if (name == "assistant_url") {
      if (!value.empty() && !is_public_url(value))
        return bad(name, "must be an http or https address like https://llm.example/v1/chat/completions, not " + value);
      config.assistant_url = value;
    } else if (name == "assistant_model") {
      config.assistant_model = value;
    } else if (name == "assistant_key") {
      config.assistant_key = value;
    } else {
      return ConfigError{std::string(where) + ": unknown setting " + name};
    }
  }
  return std::nullopt;
}

std::variant<Settings, ConfigError> settings_from_file(const std::string& text, const std::string& where) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return ConfigError{where + ": not a JSON object"};
  Settings settings;
  const auto scalar = [](const nlohmann::json& value) -> std::optional<std::string> {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    return std::nullopt;
  };
  for (const auto& [key, value] : json.items()) {
    if (key == "chat" || key == "voice" || key == "account") {
      if (!value.is_object()) return ConfigError{where + ": " + key + " must be an object"};
      for (const auto& [field, inner] : value.items()) {
        const auto text_value = scalar(inner);
        if (!text_value) return ConfigError{where + ": " + key + "." + field + " must be a string or a number"};
        settings.emplace_back(key + "_" + field, *text_value);
      }
    } else if (key == "web_origins") {
      if (!value.is_array()) return ConfigError{where + ": web_origins must be a list"};
      std::string joined;
      for (const auto& origin : value) {
        if (!origin.is_string()) return ConfigError{where + ": web_origins must hold strings"};
        if (!joined.empty()) joined += ',';
        joined += origin.get_ref<const std::string&>();
      }
      settings.emplace_back("web_origin", joined);
    } else {
      const auto text_value = scalar(value);
      if (!text_value) return ConfigError{where + ": " + key + " must be a string or a number"};
      settings.emplace_back(key, *text_value);
    }
  }
  return settings;
}

Settings settings_from_environment(const Environment& env) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"KAVRO_DATA_DIR", "data_dir"},
      {"KAVRO_WEB_ROOT", "web_root"},
      {"KAVRO_HOST", "host"},
      {"KAVRO_CHAT_HOST", "chat_host"},
      {"KAVRO_CHAT_PORT", "chat_port"},
      {"KAVRO_VOICE_HOST", "voice_host"},
      {"KAVRO_VOICE_PORT", "voice_port"},
      {"KAVRO_ACCOUNT_HOST", "account_host"},
      {"KAVRO_ACCOUNT_PORT", "account_port"},
      {"KAVRO_WEB_ORIGINS", "web_origin"},
      {"KAVRO_PUBLIC_URL", "public_url"},
      {"KAVRO_MEDIA_PORT", "media_port"},
      {"KAVRO_ANNOUNCE", "announce"},
      {"KAVRO_MEDIA_QUOTA_MB", "media_quota_mb"},
      {"KAVRO_MAX_CONNECTIONS", "max_connections"},
      {"KAVRO_RING_SECONDS", "ring_seconds"},
      {"KAVRO_SECRET", "secret"},
      {"KAVRO_CLIENT_VERSION_FILE", "client_version_file"},
      {"KAVRO_INSTALLER_DIR", "installer_dir"},
      {"KAVRO_ACTIVITY_ICON_BASE", "activity_icon_base"},
      {"KAVRO_ASSISTANT_URL", "assistant_url"},
      {"KAVRO_ASSISTANT_MODEL", "assistant_model"},
      {"KAVRO_ASSISTANT_KEY", "assistant_key"},
      {"KAVRO_OUTBOUND_CA_FILE", "outbound_ca_file"},
      {"KAVRO_GIF_PROVIDER_URL", "gif_provider_url"},
      {"KAVRO_GIF_PROVIDER_KEY", "gif_provider_key"},
      {"KAVRO_MUSIC_ACCOUNTS_URL", "music_accounts_url"},
      {"KAVRO_MUSIC_API_URL", "music_api_url"},
      {"KAVRO_MUSIC_CLIENT_ID", "music_client_id"},
      {"KAVRO_MUSIC_CLIENT_SECRET", "music_client_secret"},
  };
  Settings settings;
  for (const auto& [variable, name] : names) {
    if (const auto found = env.find(variable); found != env.end()) settings.emplace_back(name, found->second);
  }
  return settings;
}

}  // namespace

std::optional<Secret> Secret::from_hex(std::string_view text) {
  if (text.size() != kSize * 2) return std::nullopt;
  std::array<unsigned char, kSize> bytes{};
  for (std::size_t i = 0; i < kSize; ++i) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
    if (ec != std::errc{} || end != text.data() + 2 * i + 2) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(value);
  }
  return Secret(bytes);
}

std::string Secret::to_hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes_) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::variant<ServerConfig, ConfigError> load_server_config(std::span<const std::string_view> args,
                                                           const Environment& env, const FileReader& read_file) {
  static constexpr std::pair<std::string_view, std::string_view> flags[] = {
      {"--data-dir", "data_dir"},
      {"--web-root", "web_root"},
      {"--host", "host"},
      {"--chat-host", "chat_host"},
      {"--chat-port", "chat_port"},
      {"--voice-host", "voice_host"},
      {"--voice-port", "voice_port"},
      {"--account-host", "account_host"},
      {"--account-port", "account_port"},
      {"--web-origin", "web_origin"},
      {"--media-port", "media_port"},
      {"--announce", "announce"},
      {"--media-quota-mb", "media_quota_mb"},
      {"--max-connections", "max_connections"},
      {"--ring-seconds", "ring_seconds"},
      {"--public-url", "public_url"},
      {"--client-version-file", "client_version_file"},
      {"--installer-dir", "installer_dir"},
      {"--activity-icon-base", "activity_icon_base"},
      {"--assistant-url", "assistant_url"},
      {"--assistant-model", "assistant_model"},
      {"--outbound-ca-file", "outbound_ca_file"},
  };
  Settings from_flags;
  std::optional<std::string> config_file;
  bool outbound_allow_loopback = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (flag == "--outbound-allow-loopback") {  // a flag only, for tests: no file or variable turns it on
      outbound_allow_loopback = true;
      continue;
    }
    if (i + 1 >= args.size()) return ConfigError{"missing value for " + std::string(flag)};
    const std::string value(args[++i]);
    if (flag == "--config") {
      config_file = value;
      continue;
    }
    std::string_view name;
    for (const auto& [known, setting] : flags) {
      if (flag == known) name = setting;
    }
    if (name.empty()) return ConfigError{"unknown option " + std::string(flag)};
    from_flags.emplace_back(name, value);
  }
  if (!config_file) {
    if (const auto found = env.find("KAVRO_CONFIG"); found != env.end()) config_file = found->second;
  }

  ServerConfig config;
  if (config_file) {
    const auto text = read_file(*config_file);
    if (!text) return ConfigError{"cannot read the config file " + *config_file};
    auto from_file = settings_from_file(*text, *config_file);
    if (auto* error = std::get_if<ConfigError>(&from_file)) return *error;
    if (auto error = apply(config, std::get<Settings>(from_file), *config_file)) return *error;
  }
  if (auto error = apply(config, settings_from_environment(env), "environment")) return *error;
  if (auto error = apply(config, from_flags, "command line")) return *error;
  config.outbound_allow_loopback = outbound_allow_loopback;
  if (config.announced_addresses.empty() && (config.voice.host == "0.0.0.0" || config.voice.host == "::")) {
    return ConfigError{"announce: needed when the voice host is a wildcard address"};
  }
  return config;
}

std::filesystem::path client_version_path(const ServerConfig& config) {
  return config.client_version_file.empty() ? config.data_dir / "client-version.json" : config.client_version_file;
}

std::string derived_key(const ServerConfig& config, std::string_view purpose) {
  if (!config.secret) throw std::invalid_argument("the services need the server secret");
  const auto& bytes = config.secret->bytes();
  return security::hmac_sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   purpose);
}

Environment kavro_environment(char** envp) {
  Environment env;
  for (char** entry = envp; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || !text.starts_with("KAVRO_")) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::string server_usage() {
  return "usage: kavro-server [--config FILE] [--data-dir DIR] [--web-root DIR] [--host ADDR]\n"
         "                    [--chat-host ADDR] [--chat-port N] [--voice-host ADDR] [--voice-port N]\n"
         "                    [--account-host ADDR] [--account-port N] [--web-origin ORIGIN]...\n"
         "                    [--media-port N] [--announce ADDR]... [--media-quota-mb N] [--public-url URL]\n"
         "                    [--ring-seconds N] [--client-version-file FILE] [--installer-dir DIR]\n"
         "                    [--activity-icon-base URL] [--outbound-ca-file FILE] [--assistant-url URL]\n"
         "                    [--assistant-model NAME] [--max-connections N] [--outbound-allow-loopback]\n"
         "       kavro-server admin (user add USERNAME [DISPLAY_NAME] | token USERNAME | ban USERNAME [REASON]\n"
         "                    | unban USERNAME | feedback [COUNT] | reports [--open] | report close ID)\n"
         "                    [--data-dir DIR]\n"
         "       kavro-server admin version (show | set [--minimum V] [--latest V] [--update-url URL]\n"
         "                    [--setup-url URL]) [--data-dir DIR] [--client-version-file FILE]\n"
         "  a port of 0 picks a free one; the addresses in use are printed on start.\n"
         "  Media goes over UDP on the voice host; --announce names the addresses browsers send it to\n"
         "  (default: the voice host). --media-quota-mb caps what one user's uploads hold together\n"
         "  (default 2048). --public-url is the chat address that invite links name (default: the\n"
         "  chat listener's). --ring-seconds is how long an unanswered call rings (default 45).\n"
         "  --outbound-ca-file is the certificate authority file that requests the service makes\n"
         "  itself trust instead of the system's. --max-connections caps the open connections of each\n"
         "  listener (default: what the descriptor limit leaves room for). --outbound-allow-loopback\n"
         "  is for tests only.\n"
         "  --assistant-url names the OpenAI-compatible chat-completions address\n"
         "  of the assistant's model (its key: KAVRO_ASSISTANT_KEY or the file); without it the\n"
         "  assistant is off.\n"
         "  --client-version-file holds the client versions the service answers with (default\n"
         "  client-version.json in the data folder; see admin version set), read again when it\n"
         "  changes. --installer-dir is the folder of installers and signatures it hands out.\n"
         "  --activity-icon-base is where it gets the brand icons of activity lines.\n"
         "  Third-party services are settings of the JSON file or of KAVRO_* variables: gif_provider_url\n"
         "  and gif_provider_key (KAVRO_GIF_PROVIDER_URL, _KEY); music_accounts_url, music_api_url,\n"
         "  music_client_id and music_client_secret (KAVRO_MUSIC_...). Without them those features\n"
         "  are off.\n"
         "  The same settings come from KAVRO_* variables (KAVRO_CHAT_PORT, KAVRO_WEB_ORIGINS=a,b,\n"
         "  KAVRO_SECRET=64 hex digits, ...) and from the JSON file; flags win over variables, and\n"
         "  variables over the file. Without a configured secret one is generated in the data folder.\n";
}

}  // namespace kavro::app
