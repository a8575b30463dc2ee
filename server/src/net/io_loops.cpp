#include <utility>

#include "net/io_loops.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace kavro::net {
namespace asio = boost::asio;

struct IoLoops::Impl {
  struct Loop {
    asio::io_context io{1};
    // Keeps run() going while the loop has nothing to do.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops;
};

IoLoops::IoLoops(std::size_t count) : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < count; ++i) impl_->loops.push_back(std::make_unique<Impl::Loop>());
  for (auto& loop : impl_->loops) {
    loop->thread = std::thread([&io = loop->io] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          std::cerr << "kavro-server: [net] an I/O handler failed: " << e.what() << "\n";
        }
      }
    });
  }
}

IoLoops::~IoLoops() { stop(); }

std::size_t IoLoops::per_core() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t IoLoops::size() const { return impl_->loops.size(); }

asio::io_context& IoLoops::at(std::size_t index) { return impl_->loops.at(index)->io; }

void IoLoops::stop() {
  for (auto& loop : impl_->loops) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : impl_->loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace kavro::net
