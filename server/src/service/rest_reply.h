#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_types.h"
#include "realtime/namespace.h"
#include "service/outcome.h"

namespace kavro::chat {

// What a REST request of an area comes to: its status and JSON body, and the pushes it causes on
// the chat sockets. A refusal is {error} with its status; a 429 says how long to wait.
struct RestReply {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::vector<Push> pushes = {};
  std::optional<std::int64_t> retry_after_ms = std::nullopt;

  bool ok() const { return status >= 200 && status < 300; }
};

inline RestReply rest_refusal(int status, std::string error) {
  return RestReply{status, nlohmann::json{{"error", std::move(error)}}};
}

// 429 with the wait, in the body as `retryAfterMs` and as a Retry-After header.
inline RestReply rest_rate_limited(std::string error, std::int64_t wait_ms) {
  return RestReply{429, nlohmann::json{{"error", std::move(error)}, {"retryAfterMs", wait_ms}}, {}, wait_ms};
}

// The answer of `reply`, after its pushes went out on `chat`.
net::HttpResponse answer_rest(realtime::Namespace& chat, RestReply reply);

// A refusal as a plain HTTP answer: {error} with `status`, and Retry-After when it says how long
// to wait.
net::HttpResponse answer_failure(int status, const Failure& failure);

}  // namespace kavro::chat
