#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/rate_limiter.h"
#include "net/http_types.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "store/database.h"

namespace kavro::chat {

// The model behind the assistant: an OpenAI-compatible chat-completions endpoint (llama.cpp's
// server, Ollama, vLLM and the like). Without a URL the assistant is off.
struct AssistantModel {
  std::string url;    // the chat-completions address, "https://host/v1/chat/completions"
  std::string model;  // the model's name at that endpoint
  std::string key;    // sent as a bearer token when set; never logged
};

// Lurix, the assistant, over REST. Each user has one conversation, kept here as each question and
// its final answer. A question's answer streams from the model to the client as it comes, as
// server-sent events ({"content"} pieces, an {"error"} when it fails, then "[DONE]"); a client
// that goes away cancels the model's work.
class Assistant {
 public:
  static constexpr std::size_t kMaxMessages = 200;
  static constexpr std::size_t kMaxMessageUnits = 32'000;
  static constexpr std::size_t kMaxHistoryMessages = 400;
  static constexpr int kQuestionsPerMinute = 10;
  static constexpr std::size_t kMaxOpenAnswers = 32;

  Assistant(store::Database& db, net::OutboundHttp& outbound, AssistantModel model,
            base::Clock clock = base::system_clock_ms);

  net::HttpResponse history(std::int64_t caller);
  net::HttpResponse clear(std::int64_t caller);
  // {"messages": [{"role", "content"}], oldest first, the question last; "think": bool}
  net::HttpResponse chat(std::int64_t caller, const nlohmann::json& body);

 private:
  struct Answer;
  void keep(std::int64_t caller, const std::string& question, const std::string* answer);

  store::Database& db_;
  net::OutboundHttp& outbound_;
  AssistantModel model_;
  base::Clock clock_;
  base::RateLimiter limiter_;
  std::shared_ptr<std::size_t> open_answers_ = std::make_shared<std::size_t>(0);
};

// GET and DELETE /api/ai/lurix/history, POST /api/ai/lurix/chat. `db` and `outbound` outlive
// the routes.
void add_assistant_routes(store::Database& db, net::OutboundHttp& outbound, AssistantModel model, net::Router& router);

}  // namespace kavro::chat
