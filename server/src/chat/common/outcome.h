#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// One push an accepted request causes: `event` {payload} to every socket of `users`, except the
// socket that made the request when `except_caller` holds.
struct Push {
  std::vector<std::int64_t> users;
  std::string event;
  nlohmann::json payload;
  bool except_caller = false;
};

struct Reply {
  nlohmann::json answer = nlohmann::json::object();
  std::vector<Push> pushes;
};

// What every chat request comes to: the acknowledgement with its pushes, or a refusal.
using Outcome = std::variant<Reply, Failure>;

}  // namespace kavro::chat
