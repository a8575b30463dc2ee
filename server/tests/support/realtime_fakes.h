#pragma once

// Test doubles for the realtime layer: a clock the test moves, a WebSocket the test plays the
// peer of, and a responder that keeps its answer.

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/scheduler.h"
#include "net/http_responder.h"
#include "net/websocket.h"

namespace kavro::testing {

// Posts may come from other threads (the store's); they run on the test's thread when it drains.
class ManualScheduler final : public base::Scheduler {
 public:
  base::Timer start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(Entry{now_ + delay, next_++, std::move(fire)});
    timers_.push_back(entry);
    return base::Timer([weak = std::weak_ptr<Entry>(entry)] {
      if (auto live = weak.lock()) live->fire = nullptr;
    });
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }

  // Runs posted tasks, and those they post, until none is left.
  void drain() {
    while (auto task = next_posted()) task();
  }

  // Moves the clock on, firing due timers in order (posted work runs between them).
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    drain();
    while (true) {
      std::erase_if(timers_, [](const auto& entry) { return !entry->fire; });
      const auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
        return std::pair(a->due, a->order) < std::pair(b->due, b->order);
      });
      if (next == timers_.end() || (*next)->due > until) break;
      now_ = (*next)->due;
      auto fire = std::exchange((*next)->fire, {});
      fire();
      drain();
    }
    now_ = until;
  }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> fire;
  };
  std::function<void()> next_posted() {
    std::lock_guard lock(posted_mutex_);
    if (posted_.empty()) return {};
    auto task = std::move(posted_.front());
    posted_.pop_front();
    return task;
  }

  std::chrono::milliseconds now_{0};
  std::uint64_t next_ = 0;
  std::vector<std::shared_ptr<Entry>> timers_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
};

class FakeWebSocket final : public net::WebSocket {
 public:
  void start(Handlers handlers) override { handlers_ = std::move(handlers); }
  void send(std::shared_ptr<const std::string> data, bool binary) override { sent.emplace_back(*data, binary); }
  void close() override { closed = true; }
  void set_message_limits(std::size_t text_bytes, std::size_t binary_bytes) override {
    max_text_bytes = text_bytes;
    max_binary_bytes = binary_bytes;
  }

  // The peer sends a message.
  void receive(std::string data, bool binary = false) {
    if (!binary && handlers_.on_text) handlers_.on_text(std::move(data));
    if (binary && handlers_.on_binary) handlers_.on_binary(std::vector<std::uint8_t>(data.begin(), data.end()));
  }
  // The peer's binary message of `size` bytes has come as far as `head`: what the handler lets
  // it grow to, or nothing to drop it (a WebSocket asks before it reads past the first 64 KiB).
  std::optional<std::size_t> announce(const std::string& head, std::uint64_t size) {
    if (!handlers_.on_binary_head) return size;
    return handlers_.on_binary_head(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), size);
  }
  // The connection drops.
  void drop() {
    if (auto on_close = std::exchange(handlers_.on_close, {})) on_close();
  }
  // What was sent since the last call, text frames as they are, binary ones prefixed with "bin:".
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& [data, binary] : sent) out.push_back(binary ? "bin:" + data : data);
    sent.clear();
    return out;
  }

  std::vector<std::pair<std::string, bool>> sent;
  bool closed = false;
  std::optional<std::size_t> max_text_bytes;
  std::optional<std::size_t> max_binary_bytes;

 private:
  Handlers handlers_;
};

struct Answer {
  std::optional<net::HttpResponse> response;
  bool given() const { return response.has_value(); }
  const std::string& body() const { return response->body; }
};

inline net::HttpResponder responder_into(const std::shared_ptr<Answer>& answer) {
  return net::HttpResponder([answer](net::HttpResponse response) { answer->response = std::move(response); });
}

}  // namespace kavro::testing
