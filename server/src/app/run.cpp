#include "app/run.h"

#include <filesystem>
#include <iostream>

#include "app/admin.h"
#include "app/data_folder.h"
#include "app/descriptor_limit.h"
#include "app/memory_trim.h"
#include "app/secret_file.h"
#include "app/services.h"
#include "net/event_loop.h"

namespace kavro::app {
namespace {

std::filesystem::path default_web_root() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("build/web") : exe.parent_path().parent_path() / "web";
}

int usage_error(const std::string& message) {
  std::cerr << "kavro-server: " << message << "\n" << server_usage();
  return 2;
}

int run_services(ServerConfig config, std::size_t descriptors) {
  if (config.web_root.empty()) config.web_root = default_web_root();
  if (!config.max_connections) config.max_connections = connections_for(descriptors);
  prepare_data_folder(config.data_dir);
  if (!config.secret) {
    auto secret = load_or_create_secret(config.data_dir);
    if (auto* error = std::get_if<ConfigError>(&secret)) {
      std::cerr << "kavro-server: " << error->message << "\n";
      return 1;
    }
    config.secret = std::get<Secret>(secret);
  }

  net::EventLoop loop(net::IoLoops::per_core());
  Services services(loop, config);
  const MemoryTrim trim(loop);
  std::cout << "kavro-server: chat " << services.chat_url() << "/\n"
            << "kavro-server: voice " << services.voice_url() << "/\n"
            << "kavro-server: account " << services.account_url() << "/\n"
            << "kavro-server: media " << services.media_url() << "\n"
            << "kavro-server: data " << std::filesystem::absolute(config.data_dir).string() << std::endl;
  loop.on_stop_signal([&] {
    services.stop();
    loop.stop();
  });
  loop.run();
  return 0;
}

}  // namespace

int run(std::span<const std::string_view> args, const Environment& env) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << server_usage();
    return 0;
  }
  const auto descriptors = raise_descriptor_limit();
  try {
    if (!args.empty() && args[0] == "admin") return run_admin(args.subspan(1), env, std::cout, std::cerr);
    auto config = load_server_config(args, env, read_text_file);
    if (auto* error = std::get_if<ConfigError>(&config)) return usage_error(error->message);
    return run_services(std::get<ServerConfig>(std::move(config)), descriptors);
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kavro::app
