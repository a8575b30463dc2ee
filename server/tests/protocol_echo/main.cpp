#include <exception>
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "app/descriptor_limit.h"
#include "protocol_echo/protocol_echo.h"

int main(int argc, char** argv) {
  using namespace kavro;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto descriptors = app::raise_descriptor_limit();
  try {
    auto options = echo::parse_echo_options(args);
    if (auto* error = std::get_if<app::ConfigError>(&options)) {
      std::cerr << "kavro-protocol-echo: " << error->message << "\n"
                << "usage: kavro-protocol-echo [--port N] [--ping-interval MS] [--ping-timeout MS]\n";
      return 2;
    }
    return echo::run_protocol_echo(std::get<echo::EchoOptions>(options), app::connections_for(descriptors));
  } catch (const std::exception& e) {
    std::cerr << "kavro-protocol-echo: " << e.what() << "\n";
    return 1;
  }
}
