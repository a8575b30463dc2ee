#include <gtest/gtest.h>

#include <vector>

#include "app/server_config.h"

namespace kavro::app {
namespace {

const std::string kHex(64, 'a');

struct Sources {
  std::vector<std::string_view> args;
  Environment env;
  std::map<std::string, std::string> files;

  std::variant<ServerConfig, ConfigError> load() const {
    return load_server_config(args, env, [this](const std::filesystem::path& path) -> std::optional<std::string> {
      const auto found = files.find(path.string());
      if (found == files.end()) return std::nullopt;
      return found->second;
    });
  }
};

TEST(ServerConfig, DefaultsListenOnLoopback) {
  const auto config = std::get<ServerConfig>(Sources{}.load());
  EXPECT_EQ(config.chat.host, "127.0.0.1");
  EXPECT_EQ(config.voice.port, 8471);
  EXPECT_EQ(config.data_dir, "data");
  EXPECT_FALSE(config.secret) << "no built-in secret";
  EXPECT_TRUE(config.web_origins.empty());
}

TEST(ServerConfig, FlagsOverVariablesOverTheFile) {
  Sources sources;
  sources.files["/etc/kavro.json"] = R"({
    "data_dir": "/from/file", "host": "0.0.0.0",
    "chat": {"port": 9000}, "voice": {"host": "10.1.1.1", "port": "9001"}, "account": {"port": 9002},
    "web_origins": ["kavro://app"], "secret": ")" +
                                     kHex + R"("
  })";
  sources.env = {{"KAVRO_CONFIG", "/etc/kavro.json"},
                 {"KAVRO_CHAT_PORT", "9100"},
                 {"KAVRO_WEB_ORIGINS", "http://localhost:5173, https://chat.example"},
                 {"KAVRO_SERVER_BIN", "ignored"}};
  sources.args = {"--chat-port", "0", "--account-host", "::1", "--data-dir", "/from/flag"};
  const auto config = std::get<ServerConfig>(sources.load());
  EXPECT_EQ(config.data_dir, "/from/flag");
  EXPECT_EQ(config.chat.host, "0.0.0.0");
  EXPECT_EQ(config.chat.port, 0);
  EXPECT_EQ(config.voice.host, "10.1.1.1");
  EXPECT_EQ(config.voice.port, 9001);
  EXPECT_EQ(config.account.host, "::1");
  EXPECT_EQ(config.account.port, 9002);
  EXPECT_EQ(config.web_origins, (std::vector<std::string>{"http://localhost:5173", "https://chat.example"}));
  ASSERT_TRUE(config.secret);
  EXPECT_EQ(config.secret->to_hex(), kHex);

  sources.args = {"--config", "/other.json", "--web-origin", "kavro://a", "--web-origin", "kavro://b"};
  sources.files["/other.json"] = R"({"chat": {"port": 1234}})";
  const auto second = std::get<ServerConfig>(sources.load());
  EXPECT_EQ(second.chat.port, 9100) << "the variable still beats the file named by the flag";
  EXPECT_EQ(second.web_origins, (std::vector<std::string>{"kavro://a", "kavro://b"}));
}

Sources sources(std::vector<std::string_view> args, Environment env = {},
                std::map<std::string, std::string> files = {}) {
  return Sources{std::move(args), std::move(env), std::move(files)};
}

TEST(ServerConfig, RefusesBadInputWithoutEchoingSecrets) {
  const std::string bad_secret = "not-hex-but-a-secret-" + std::string(43, 'z');
  const std::vector<std::pair<Sources, std::string>> cases = {
      {sources({"--chat-port", "65536"}), "command line: chat_port must be a port from 0 to 65535, not 65536"},
      {sources({"--voice-port", "12a"}), "command line: voice_port must be a port from 0 to 65535, not 12a"},
      {sources({"--chat-port"}), "missing value for --chat-port"},
      {sources({"--frobnicate", "1"}), "unknown option --frobnicate"},
      {sources({"--secret", kHex}), "unknown option --secret"},  // secrets never go on a command line
      {sources({"--data-dir", ""}), "command line: data_dir needs a folder"},
      {sources({"--web-origin", "https://x.example/path"}),
       "command line: web_origin must be an origin like https://app.example, not https://x.example/path"},
      {sources({}, {{"KAVRO_SECRET", bad_secret}}), "environment: secret must be 64 hexadecimal digits"},
      {sources({"--config", "/missing.json"}), "cannot read the config file /missing.json"},
      {sources({"--config", "/c.json"}, {}, {{"/c.json", "[1]"}}), "/c.json: not a JSON object"},
      {sources({"--config", "/c.json"}, {}, {{"/c.json", R"({"chat_prot": 1})"}}),
       "/c.json: unknown setting chat_prot"},
      {sources({"--config", "/c.json"}, {}, {{"/c.json", R"({"chat": {"port": -1}})"}}),
       "/c.json: chat.port must be a string or a number"},
  };
  for (const auto& [source, message] : cases) {
    const auto result = source.load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << message;
    EXPECT_EQ(std::get<ConfigError>(result).message, message);
    EXPECT_EQ(std::get<ConfigError>(result).message.find(bad_secret), std::string::npos);
  }
}

TEST(ServerConfig, MediaPortAndAnnouncedAddresses) {
  const auto defaults = std::get<ServerConfig>(sources({}).load());
  EXPECT_EQ(defaults.media_port, 0);
  EXPECT_TRUE(defaults.announced_addresses.empty()) << "the voice host is announced";

  const auto config =
      std::get<ServerConfig>(sources({"--media-port", "9500", "--announce", "10.0.0.5", "--announce", "::1"},
                                     {{"KAVRO_ANNOUNCE", "192.168.1.1"}})
                                 .load());
  EXPECT_EQ(config.media_port, 9500);
  EXPECT_EQ(config.announced_addresses, (std::vector<std::string>{"10.0.0.5", "::1"}));

  for (const auto& [source, message] : std::vector<std::pair<Sources, std::string>>{
           {sources({"--announce", "media.example"}),
            "command line: announce must be an IP address, not media.example"},
           {sources({"--media-port", "70000"}), "command line: media_port must be a port from 0 to 65535, not 70000"},
           {sources({"--voice-host", "0.0.0.0"}), "announce: needed when the voice host is a wildcard address"},
       }) {
    const auto result = source.load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << message;
    EXPECT_EQ(std::get<ConfigError>(result).message, message);
  }
  EXPECT_TRUE(std::holds_alternative<ServerConfig>(sources({"--host", "0.0.0.0", "--announce", "10.0.0.5"}).load()));
}

TEST(ServerConfig, TheStorageQuotaIsAPositiveNumberOfMebibytes) {
  EXPECT_EQ(std::get<ServerConfig>(sources({}).load()).media_quota_mb, 2048u);
  EXPECT_EQ(std::get<ServerConfig>(sources({"--media-quota-mb", "10"}, {{"KAVRO_MEDIA_QUOTA_MB", "20"}}).load())
                .media_quota_mb,
            10u);
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_MEDIA_QUOTA_MB", "20"}}).load()).media_quota_mb, 20u);
  for (const auto* value : {"0", "-1", "1.5", "lots", ""}) {
    const auto result = sources({"--media-quota-mb", value}).load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << value;
    EXPECT_EQ(std::get<ConfigError>(result).message,
              "command line: media_quota_mb must be a number of MiB from 1, not " + std::string(value));
  }
}

TEST(ServerConfig, TheConnectionCapIsAPositiveCountOrLeftToTheDescriptorLimit) {
  EXPECT_EQ(std::get<ServerConfig>(sources({}).load()).max_connections, std::nullopt);
  EXPECT_EQ(std::get<ServerConfig>(sources({"--max-connections", "100000"}).load()).max_connections, 100'000u);
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_MAX_CONNECTIONS", "5000"}}).load()).max_connections, 5'000u);
  for (const auto* value : {"0", "-1", "many", ""}) {
    const auto result = sources({"--max-connections", value}).load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << value;
    EXPECT_EQ(std::get<ConfigError>(result).message,
              "command line: max_connections must be a number of connections from 1, not " + std::string(value));
  }
}

TEST(ServerConfig, TheRingTimeIsAFewSecondsToTenMinutes) {
  EXPECT_EQ(std::get<ServerConfig>(sources({}).load()).ring_seconds, 45u);
  EXPECT_EQ(
      std::get<ServerConfig>(sources({"--ring-seconds", "5"}, {{"KAVRO_RING_SECONDS", "60"}}).load()).ring_seconds, 5u);
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_RING_SECONDS", "600"}}).load()).ring_seconds, 600u);
  for (const auto* value : {"4", "601", "-5", "30s", ""}) {
    const auto result = sources({"--ring-seconds", value}).load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << value;
    EXPECT_EQ(std::get<ConfigError>(result).message,
              "command line: ring_seconds must be a number of seconds from 5 to 600, not " + std::string(value));
  }
}

TEST(ServerConfig, ThePublicAddressIsAnHttpBaseUrl) {
  EXPECT_EQ(std::get<ServerConfig>(sources({}).load()).public_url, "") << "links name the chat listener";
  EXPECT_EQ(std::get<ServerConfig>(sources({"--public-url", "https://chat.example/"}).load()).public_url,
            "https://chat.example");
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_PUBLIC_URL", "http://10.0.0.5:8470/kavro"}}).load()).public_url,
            "http://10.0.0.5:8470/kavro");
  for (const auto* value : {"chat.example", "ftp://chat.example", "https://", "https:///x", "https://a.example/?x=1",
                            "https://a.example/#top", "https://a\"b.example", ""}) {
    const auto result = sources({"--public-url", value}).load();
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << value;
    EXPECT_EQ(std::get<ConfigError>(result).message,
              "command line: public_url must be an http or https address like https://chat.example, not " +
                  std::string(value));
  }
}

TEST(ServerConfig, OutboundRequestsTrustAGivenAuthorityAndReachLoopbackOnlyByFlag) {
  const auto defaults = std::get<ServerConfig>(sources({}).load());
  EXPECT_TRUE(defaults.outbound_ca_file.empty()) << "the system's store";
  EXPECT_FALSE(defaults.outbound_allow_loopback);
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_OUTBOUND_CA_FILE", "/tmp/ca.pem"}}).load()).outbound_ca_file,
            "/tmp/ca.pem");
  EXPECT_TRUE(std::get<ServerConfig>(sources({"--outbound-allow-loopback"}).load()).outbound_allow_loopback);
  EXPECT_FALSE(
      std::get<ServerConfig>(sources({}, {{"KAVRO_OUTBOUND_ALLOW_LOOPBACK", "1"}}).load()).outbound_allow_loopback)
      << "only the flag turns it on";
}

TEST(ServerConfig, TheAssistantsModelIsNamedWithItsKeyNeverOnTheCommandLine) {
  const auto off = std::get<ServerConfig>(sources({}).load());
  EXPECT_EQ(off.assistant_url, "") << "no model: the assistant is off";
  Sources configured{{"--assistant-url", "http://127.0.0.1:8080/v1/chat/completions", "--assistant-model", "qwen3"},
                     {{"KAVRO_ASSISTANT_KEY", "sk-test"}},
                     {}};
  const auto config = std::get<ServerConfig>(configured.load());
  EXPECT_EQ(config.assistant_url, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(config.assistant_model, "qwen3");
  EXPECT_EQ(config.assistant_key, "sk-test");
  const auto flag = sources({"--assistant-key", "sk-test"}).load();
  ASSERT_TRUE(std::holds_alternative<ConfigError>(flag)) << "a process list would show it";
  EXPECT_EQ(std::get<ConfigError>(flag).message.find("sk-test"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<ConfigError>(sources({"--assistant-url", "file:///etc/passwd"}).load()));
}

TEST(ServerConfig, ThirdPartyServicesAreSettingsWithoutDefaultsAndTheirSecretsStayOutOfErrors) {
  const auto defaults = std::get<ServerConfig>(sources({}).load());
  for (const auto* value : {&defaults.gif_provider_url, &defaults.gif_provider_key, &defaults.music_accounts_url,
                            &defaults.music_api_url, &defaults.music_client_id, &defaults.music_client_secret}) {
    EXPECT_EQ(*value, "") << "nothing built in";
  }
  const auto file = R"({"gif_provider_url": "http://127.0.0.1:9000/v2/", "gif_provider_key": "k3y",
                        "music_accounts_url": "https://accounts.example", "music_api_url": "https://api.example",
                        "music_client_id": "id", "music_client_secret": "s3cret"})";
  const auto config =
      std::get<ServerConfig>(Sources{{"--config", "/etc/kavro.json"}, {}, {{"/etc/kavro.json", file}}}.load());
  EXPECT_EQ(config.gif_provider_url, "http://127.0.0.1:9000/v2");
  EXPECT_EQ(config.gif_provider_key, "k3y");
  EXPECT_EQ(config.music_accounts_url, "https://accounts.example");
  EXPECT_EQ(config.music_client_secret, "s3cret");
  EXPECT_EQ(std::get<ServerConfig>(sources({}, {{"KAVRO_MUSIC_CLIENT_ID", "env-id"}}).load()).music_client_id,
            "env-id");

  const auto bad_key = sources({}, {{"KAVRO_MUSIC_CLIENT_SECRET", "two words"}}).load();
  ASSERT_TRUE(std::holds_alternative<ConfigError>(bad_key));
  EXPECT_EQ(std::get<ConfigError>(bad_key).message.find("two words"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<ConfigError>(sources({}, {{"KAVRO_GIF_PROVIDER_URL", "file:///x"}}).load()));
}

TEST(Secret, ReadsExactlySixtyFourHexDigits) {
  EXPECT_TRUE(Secret::from_hex(std::string(64, 'F')));
  EXPECT_EQ(Secret::from_hex("00ff" + std::string(60, '0'))->bytes()[1], 0xff);
  for (const auto& text :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "g0", std::string(62, 'a') + "+1"}) {
    EXPECT_FALSE(Secret::from_hex(text)) << text;
  }
}

}  // namespace
}  // namespace kavro::app
