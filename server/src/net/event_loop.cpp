#include <utility>

#include "net/event_loop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>

namespace kavro::net {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kWorkerThreads = 4;

}  // namespace

struct EventLoop::Impl {
  explicit Impl(std::size_t io_threads) : io_loops(io_threads) {}
  // Their threads stop first; the loops themselves go last, after what this loop still held of
  // their connections.
  ~Impl() { io_loops.stop(); }

  IoLoops io_loops;
  asio::io_context io{1};
  asio::signal_set signals{io};
  // After io: workers stop, and post their last results, before the loop goes.
  WorkerPool workers{kWorkerThreads};
};

EventLoop::EventLoop(std::size_t io_threads) : impl_(std::make_unique<Impl>(io_threads)) {}

EventLoop::~EventLoop() = default;

base::Timer EventLoop::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  struct State {
    explicit State(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void()> fire;
  };
  auto state = std::make_shared<State>(impl_->io);
  state->fire = std::move(fire);
  state->timer.expires_after(delay);
  state->timer.async_wait([state](const boost::system::error_code& ec) {
    // A cancelled timer has no callback left, even when its wait had already completed.
    if (ec || !state->fire) return;
    auto fire = std::exchange(state->fire, {});
    fire();
  });
  return base::Timer([weak = std::weak_ptr<State>(state)] {
    if (auto live = weak.lock()) {
      live->fire = nullptr;
      live->timer.cancel();
    }
  });
}

void EventLoop::post(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void EventLoop::on_stop_signal(std::function<void()> handler) {
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([handler = std::move(handler)](const boost::system::error_code& ec, int) {
    if (!ec) handler();
  });
}

void EventLoop::run() { impl_->io.run(); }

void EventLoop::stop() { impl_->io.stop(); }

asio::io_context& EventLoop::io() { return impl_->io; }

WorkerPool& EventLoop::workers() { return impl_->workers; }

IoLoops& EventLoop::io_loops() { return impl_->io_loops; }

}  // namespace kavro::net
