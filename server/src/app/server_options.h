#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kavro {

// What kavro-server is told on its command line. A port of 0 asks the system for a free one.
struct ServerOptions {
  std::filesystem::path data_dir = "data";
  std::filesystem::path web_root;  // empty: the web build beside the executable
  std::string host = "127.0.0.1";
  std::uint16_t chat_port = 8470;
  std::uint16_t voice_port = 8471;
  std::uint16_t account_port = 8472;
};

struct OptionsError {
  std::string message;
};

// Parses the arguments after the program name.
std::variant<ServerOptions, OptionsError> parse_server_options(std::span<const std::string_view> args);

std::string server_usage();

}  // namespace kavro
