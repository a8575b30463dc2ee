#include "app/server_options.h"

#include <charconv>

namespace kavro {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::variant<ServerOptions, OptionsError> parse_server_options(std::span<const std::string_view> args) {
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (i + 1 >= args.size()) return OptionsError{"missing value for " + std::string(flag)};
    const std::string_view value = args[++i];
    if (flag == "--data-dir") {
      if (value.empty()) return OptionsError{"--data-dir needs a folder"};
      options.data_dir = std::filesystem::path(value);
    } else if (flag == "--web-root") {
      options.web_root = std::filesystem::path(value);
    } else if (flag == "--host") {
      if (value.empty()) return OptionsError{"--host needs an address"};
      options.host = std::string(value);
    } else if (flag == "--chat-port" || flag == "--voice-port" || flag == "--account-port") {
      const auto port = parse_port(value);
      if (!port) return OptionsError{"bad port for " + std::string(flag) + ": " + std::string(value)};
      (flag == "--chat-port" ? options.chat_port : flag == "--voice-port" ? options.voice_port : options.account_port) = *port;
    } else {
      --i;
      return OptionsError{"unknown option " + std::string(flag)};
    }
  }
  return options;
}

std::string server_usage() {
  return "usage: kavro-server [--data-dir DIR] [--host ADDR] [--chat-port N] [--voice-port N] "
         "[--account-port N] [--web-root DIR]\n"
         "  a port of 0 picks a free one; the ports in use are printed on start\n";
}

}  // namespace kavro
