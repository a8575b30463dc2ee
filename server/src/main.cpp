#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <vector>

#include "app/server_options.h"
#include "net/http_server.h"
#include "net/static_files.h"

namespace {

std::filesystem::path default_web_root() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("build/web") : exe.parent_path().parent_path() / "web";
}

kavro::net::HttpResponse not_found() {
  return {404, {{"Content-Type", "application/json"}}, R"({"error":"Not found"})"};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kavro::server_usage();
    return 0;
  }
  auto parsed = kavro::parse_server_options(args);
  if (auto* error = std::get_if<kavro::OptionsError>(&parsed)) {
    std::cerr << "kavro-server: " << error->message << "\n" << kavro::server_usage();
    return 2;
  }
  auto options = std::get<kavro::ServerOptions>(std::move(parsed));
  if (options.web_root.empty()) options.web_root = default_web_root();

  try {
    std::filesystem::create_directories(options.data_dir);
    boost::asio::io_context io;
    const kavro::net::StaticFiles web(options.web_root);
    kavro::net::HttpServer chat(io, options.host, options.chat_port,
                                [&web](const kavro::net::HttpRequest& r) { return web.serve(r).value_or(not_found()); });
    kavro::net::HttpServer voice(io, options.host, options.voice_port, [](const auto&) { return not_found(); });
    kavro::net::HttpServer account(io, options.host, options.account_port, [](const auto&) { return not_found(); });

    std::cout << "kavro-server: chat http://" << options.host << ":" << chat.port() << "/\n"
              << "kavro-server: voice http://" << options.host << ":" << voice.port() << "/\n"
              << "kavro-server: account http://" << options.host << ":" << account.port() << "/\n"
              << "kavro-server: data " << std::filesystem::absolute(options.data_dir).string() << std::endl;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      chat.stop();
      voice.stop();
      account.stop();
      io.stop();
    });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "kavro-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
