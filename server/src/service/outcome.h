#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavro::chat {

// A refusal, answered {error, code?, retryAfterMs?}.
struct Failure {
  std::string error;
  std::string code;
  std::optional<std::int64_t> retry_after_ms;
};

inline Failure fail(std::string text) { return Failure{std::move(text), {}, std::nullopt}; }

// A value read from a request and checked, or the refusal that ends the request:
//   const auto text = message_text(payload);
//   if (!text) return text.failure();
//   use(*text);
template <class T>
class [[nodiscard]] Checked {
 public:
  Checked(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: a value is a success
  Checked(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT: and a refusal

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// One push an accepted request causes: `event` {payload} to every socket of `users`, except the
// socket that made the request when `except_caller` holds; with `only_caller`, to that socket
// alone (`users` is then not read).
struct Push {
  std::vector<std::int64_t> users;
  std::string event;
  nlohmann::json payload;
  bool except_caller = false;
  bool only_caller = false;
};

// `more` after the pushes already gathered, in their order.
inline void append(std::vector<Push>& pushes, std::vector<Push> more) {
  pushes.insert(pushes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A list of one push, moved in: a braced list would copy it, its payload with it.
inline std::vector<Push> only_push(Push push) {
  std::vector<Push> pushes;
  pushes.push_back(std::move(push));
  return pushes;
}

struct Reply {
  nlohmann::json answer = nlohmann::json::object();
  std::vector<Push> pushes;
};

// What every chat request comes to: the acknowledgement with its pushes, or a refusal.
using Outcome = Checked<Reply>;

}  // namespace kavro::chat
