#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavro::chat {

// Reads an OpenAI-compatible streaming chat completion (server-sent events whose data lines are
// chat.completion.chunk objects, then "[DONE]"), as its bytes arrive in pieces of any size: a
// line is read only once it is whole, so a character split between pieces stays whole. Reasoning
// deltas are not part of the answer and are dropped.
class ModelEventReader {
 public:
  struct Handlers {
    std::function<void(std::string piece)> on_content;
    std::function<void()> on_done;
    std::function<void(std::string text)> on_error;
  };

  explicit ModelEventReader(Handlers handlers) : handlers_(std::move(handlers)) {}

  // False once the answer has ended (done or failed); nothing more is read.
  bool push(std::string_view bytes);
  // The body ended; without "[DONE]" first, the answer was cut off.
  void end();
  bool finished() const { return finished_; }

  // A line longer than this is a peer gone wrong.
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

 private:
  void handle(std::string_view line);
  void fail(std::string text);

  Handlers handlers_;
  std::string buffer_;
  bool finished_ = false;
};

}  // namespace kavro::chat
