#include <gtest/gtest.h>

#include <vector>

#include "app/server_options.h"

namespace kavro {
namespace {

std::variant<ServerOptions, OptionsError> parse(std::vector<std::string_view> args) {
  return parse_server_options(args);
}

TEST(ServerOptions, DefaultsListenOnLoopback) {
  const auto options = std::get<ServerOptions>(parse({}));
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.data_dir, "data");
}

TEST(ServerOptions, ReadsEveryFlag) {
  const auto options = std::get<ServerOptions>(parse({"--data-dir", "/tmp/k", "--host", "::1", "--chat-port", "0",
                                                      "--voice-port", "65535", "--account-port", "9000"}));
  EXPECT_EQ(options.data_dir, "/tmp/k");
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.chat_port, 0);
  EXPECT_EQ(options.voice_port, 65535);
  EXPECT_EQ(options.account_port, 9000);
}

TEST(ServerOptions, RefusesBadInput) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"--chat-port", "65536"}, "bad port for --chat-port: 65536"},
      {{"--voice-port", "12a"}, "bad port for --voice-port: 12a"},
      {{"--account-port", "-1"}, "bad port for --account-port: -1"},
      {{"--chat-port"}, "missing value for --chat-port"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--data-dir", ""}, "--data-dir needs a folder"},
  };
  for (const auto& [args, message] : cases) {
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<OptionsError>(result)) << message;
    EXPECT_EQ(std::get<OptionsError>(result).message, message);
  }
}

}  // namespace
}  // namespace kavro
