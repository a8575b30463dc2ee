#include "chat/assistant/assistant.h"

#include <utility>

#include "chat/assistant/model_events.h"
#include "net/body_stream.h"
#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::int64_t kMinuteMs = 60 * 1000;

std::string event_of(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

}  // namespace

// One answer on its way: the model's stream in, the client's stream out.
struct Assistant::Answer {
  std::shared_ptr<net::BodyStream> out;
  std::shared_ptr<net::OutboundCall> call;
  std::string question;
  std::string text;
  bool ended = false;
};

Assistant::Assistant(store::Database& db, net::OutboundHttp& outbound, AssistantModel model, base::Clock clock)
    : db_(db),
      outbound_(outbound),
      model_(std::move(model)),
      clock_(clock),
      limiter_(kQuestionsPerMinute, kMinuteMs, std::move(clock)) {}

net::HttpResponse Assistant::history(std::int64_t caller) {
  return db_.read([&](store::Reader& r) {
    json messages = json::array();
    for (const auto& row :
         r.query("SELECT role, content FROM assistant_messages WHERE user_id = ? ORDER BY id", {caller}))
      messages.push_back({{"role", row.text(0)}, {"content", row.text(1)}});
    return net::make_json(200, {{"messages", std::move(messages)}});
  });
}

net::HttpResponse Assistant::clear(std::int64_t caller) {
  db_.write([&](store::Transaction& tx) { tx.exec("DELETE FROM assistant_messages WHERE user_id = ?", {caller}); });
  return net::make_json(200, {{"success", true}});
}

// The question alone when the answer failed, so the history reads as the conversation did.
void Assistant::keep(std::int64_t caller, const std::string& question, const std::string* answer) {
  const auto now = clock_();
  db_.write([&](store::Transaction& tx) {
    tx.exec("INSERT INTO assistant_messages (user_id, role, content, created_at) VALUES (?, 'user', ?, ?)",
            {caller, question, now});
    if (answer)
      tx.exec("INSERT INTO assistant_messages (user_id, role, content, created_at) VALUES (?, 'assistant', ?, ?)",
              {caller, *answer, now});
    tx.exec(
        "DELETE FROM assistant_messages WHERE user_id = ? AND id NOT IN"
        " (SELECT id FROM assistant_messages WHERE user_id = ? ORDER BY id DESC LIMIT ?)",
        {caller, caller, static_cast<std::int64_t>(kMaxHistoryMessages)});
  });
}

net::HttpResponse Assistant::chat(std::int64_t caller, const json& body) {
  if (model_.url.empty()) return net::make_error(503, "Lurix is not set up on this server.");
  if (!body.is_object()) return net::make_error(400, "Invalid request.");
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty() || messages->size() > kMaxMessages)
    return net::make_error(400, "Invalid conversation.");
  json sent = json::array();
  for (const auto& message : *messages) {
    const auto* role = message.is_object() ? string_field(message, "role") : nullptr;
    const auto* content = message.is_object() ? string_field(message, "content") : nullptr;
    if (!role || (*role != "user" && *role != "assistant") || !content)
      return net::make_error(400, "Invalid conversation.");
    if (utf16_units(*content) > kMaxMessageUnits) return net::make_error(400, "That message is too long.");
    sent.push_back({{"role", *role}, {"content", *content}});
  }
  const auto& question = sent.back();
  if (question["role"] != "user" || trim(question["content"].get_ref<const std::string&>()).empty())
    return net::make_error(400, "Ask a question first.");
  const auto think = body.find("think");
  if (think != body.end() && !think->is_boolean()) return net::make_error(400, "Invalid request.");
  if (limiter_.attempt(std::to_string(caller))) return net::make_error(429, "Too many questions. Wait a little.");
  if (*open_answers_ >= kMaxOpenAnswers) return net::make_error(503, "Lurix is busy. Try again shortly.");

  json upstream = {{"model", model_.model}, {"stream", true}, {"messages", std::move(sent)}};
  // The reasoning switch of the servers that have one (llama.cpp, vLLM), sent only when asked
  // for: an endpoint that refuses fields it does not know (OpenAI's own) still answers the rest.
  if (think != body.end() && think->get<bool>()) upstream["chat_template_kwargs"] = {{"enable_thinking", true}};
  net::OutboundRequest request;
  request.method = "POST";
  request.url = model_.url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  if (!model_.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + model_.key);
  request.body = upstream.dump();
  request.total_timeout = std::chrono::milliseconds(0);
  request.idle_timeout = std::chrono::milliseconds(60'000);

  auto answer = std::make_shared<Answer>();
  answer->out = std::make_shared<net::BodyStream>();
  answer->question = upstream["messages"].back()["content"].get<std::string>();
  ++*open_answers_;
  // Runs exactly once, however the answer ends: the model finished, failed, or the client left.
  auto finish = [this, caller, answer, open = open_answers_](std::optional<std::string> failure, bool client_left) {
    if (answer->ended) return;
    answer->ended = true;
    --*open;
    if (client_left) {
      keep(caller, answer->question, &answer->text);
    } else if (failure) {
      answer->out->write(event_of({{"error", *failure}}));
      keep(caller, answer->question, nullptr);
    } else {
      answer->out->write("data: [DONE]\n\n");
      keep(caller, answer->question, &answer->text);
    }
    answer->out->end();
    if (auto call = std::exchange(answer->call, nullptr)) call->cancel();
  };
  auto reader = std::make_shared<ModelEventReader>(ModelEventReader::Handlers{
      .on_content =
          [answer](std::string piece) {
            answer->text += piece;
            answer->out->write(event_of({{"content", std::move(piece)}}));
          },
      .on_done = [finish] { finish(std::nullopt, false); },
      .on_error = [finish](std::string text) { finish("Lurix could not answer: " + text, false); },
  });
  auto status = std::make_shared<int>(0);
  answer->call = outbound_.stream(
      std::move(request), net::StreamHandlers{
                              .on_head = [status](int code, const net::HeaderList&) { *status = code; },
                              .on_data =
                                  [reader, status](std::string piece) {
                                    if (*status >= 200 && *status < 300) reader->push(piece);
                                  },
                              .on_end =
                                  [reader, status, finish](std::optional<net::OutboundFailure> failure) {
                                    // A failure once the answer had begun is the answer cut off.
                                    const bool began = *status >= 200 && *status < 300;
                                    if (failure && !began) return finish("Lurix could not reach its model.", false);
                                    if (!began)
                                      return finish("Lurix could not answer (" + std::to_string(*status) + ").", false);
                                    reader->end();
                                  },
                          });
  answer->out->on_cancel([finish] { finish(std::nullopt, true); });

  net::HttpResponse response;
  response.set_header("Content-Type", "text/event-stream; charset=utf-8");
  response.set_header("Cache-Control", "no-cache");
  response.stream = answer->out;
  return response;
}

void add_assistant_routes(store::Database& db, net::OutboundHttp& outbound, AssistantModel model, net::Router& router) {
  const auto assistant = std::make_shared<Assistant>(db, outbound, std::move(model));
  router.add("GET", "/api/ai/lurix/history",
             [assistant](net::RestRequest& r) { return assistant->history(r.session->user_id); });
  router.add("DELETE", "/api/ai/lurix/history",
             [assistant](net::RestRequest& r) { return assistant->clear(r.session->user_id); });
  router.add("POST", "/api/ai/lurix/chat",
             [assistant](net::RestRequest& r) { return assistant->chat(r.session->user_id, r.body); });
}

}  // namespace kavro::chat
