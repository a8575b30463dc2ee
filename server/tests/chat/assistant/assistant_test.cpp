#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/assistant/assistant.h"
#include "net/body_stream.h"
#include "net/json_text.h"
#include "support/manual_clock.h"
#include "support/scripted_http_peer.h"
#include "support/test_database.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedHttpPeer;
using testing::ScriptStep;

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

std::string sse_chunk(const std::string& data) {
  std::ostringstream size;
  size << std::hex << data.size();
  return size.str() + "\r\n" + data + "\r\n";
}

std::string delta(const std::string& content) {
  return sse_chunk("data: " + json({{"choices", {{{"delta", {{"content", content}}}}}}}).dump() + "\n\n");
}

// The model's answer: each step a piece of bytes, after its pause.
ScriptedHttpPeer::Script model_says(std::vector<ScriptStep> steps) {
  return [steps](const RecordedRequest&) { return steps; };
}

class AssistantTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec("INSERT INTO users (username, display_name, password_hash, created_at) VALUES (?, ?, 'x', 0)",
                {name, name})
          .last_insert_id;
    });
  }
  std::unique_ptr<Assistant> assistant_for(const ScriptedHttpPeer& peer, std::string key = "") {
    return std::make_unique<Assistant>(db_.db(), outbound_,
                                       AssistantModel{peer.url("/v1/chat/completions"), "tiny", key}, clock_.clock());
  }
  // What the client reads of an answer, once it has ended.
  std::string answer_text(net::HttpResponse& response) {
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_TRUE(response.stream);
    if (!response.stream) return {};
    std::string read;
    const auto body = response.stream;
    body->attach([&] { read += body->take(); });
    loop_.run_until([&] { return body->ended(); });
    return read;
  }
  json history(Assistant& assistant, std::int64_t user) {
    return net::parse_json(assistant.history(user).body)->at("messages");
  }
  static json ask(const std::string& question, bool think = false) {
    return {{"messages", {{{"role", "user"}, {"content", question}}}}, {"think", think}};
  }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  testing::ThreadSafeScheduler loop_;
  net::OutboundHttp outbound_{loop_, {}};
  std::int64_t ada_ = add_user("ada");
  std::int64_t bob_ = add_user("bob");
};

TEST_F(AssistantTest, StreamsTheModelsAnswerPieceByPieceAndKeepsTheExchange) {
  // The second event arrives in two pieces that split its last character.
  const std::string event =
      "data: " + json({{"choices", {{{"delta", {{"content", "haba \xC4\x9F"}}}}}}}).dump() + "\n\n";
  const auto split = event.find('\x9F');
  ScriptedHttpPeer model(model_says({{kStreamHead + delta("Mer")},
                                     {sse_chunk(event.substr(0, split)), 30ms},
                                     {sse_chunk(event.substr(split)), 30ms},
                                     {sse_chunk("data: [DONE]\n\n") + "0\r\n\r\n", 30ms}}));
  auto assistant = assistant_for(model, "secret-key");
  json body = {{"messages",
                {{{"role", "user"}, {"content", "Hi"}},
                 {{"role", "assistant"}, {"content", ""}},
                 {{"role", "user"}, {"content", "Say hello in Turkish"}}}},
               {"think", true}};
  auto response = assistant->chat(ada_, body);
  EXPECT_EQ(response.header("Content-Type"), "text/event-stream; charset=utf-8");
  const auto text = answer_text(response);
  EXPECT_EQ(text,
            "data: {\"content\":\"Mer\"}\n\n"
            "data: {\"content\":\"haba \xC4\x9F\"}\n\n"
            "data: [DONE]\n\n")
      << "a character split by the model reaches the client whole";

  const auto sent = model.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].head.find("Authorization: Bearer secret-key\r\n"), std::string::npos);
  const auto upstream = *net::parse_json(sent[0].body);
  EXPECT_EQ(upstream["model"], "tiny");
  EXPECT_EQ(upstream["stream"], true);
  EXPECT_EQ(upstream["messages"], body["messages"]) << "an empty earlier answer is tolerated and passed on";
  EXPECT_EQ(upstream["chat_template_kwargs"]["enable_thinking"], true);

  EXPECT_EQ(history(*assistant, ada_), json::array({{{"role", "user"}, {"content", "Say hello in Turkish"}},
                                                    {{"role", "assistant"}, {"content", "Merhaba \xC4\x9F"}}}));
  EXPECT_EQ(history(*assistant, bob_), json::array()) << "each user sees only their own history";
  EXPECT_EQ(assistant->clear(bob_).status, 200);
  EXPECT_EQ(history(*assistant, ada_).size(), 2u) << "nor clears anyone else's";
  EXPECT_EQ(assistant->clear(ada_).status, 200);
  EXPECT_EQ(history(*assistant, ada_), json::array());
}

// Only servers with a reasoning switch know the field; OpenAI's own endpoint refuses a request
// that carries a field it does not know.
TEST_F(AssistantTest, AsksTheModelToThinkOnlyWhenTheSwitchIsOn) {
  struct Case {
    const char* name;
    json body;
    bool asked;
  } const cases[] = {
      {"switch off", ask("Hi", false), false},
      {"no switch sent", {{"messages", {{{"role", "user"}, {"content", "Hi"}}}}}, false},
      {"switch on", ask("Hi", true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer model(model_says({{kStreamHead + delta("Hello") + sse_chunk("data: [DONE]\n\n") + "0\r\n\r\n"}}));
    auto assistant = assistant_for(model);
    auto response = assistant->chat(ada_, c.body);
    EXPECT_EQ(answer_text(response), "data: {\"content\":\"Hello\"}\n\ndata: [DONE]\n\n");
    const auto sent = model.requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto upstream = *net::parse_json(sent[0].body);
    EXPECT_EQ(upstream.contains("chat_template_kwargs"), c.asked);
    if (c.asked) {
      EXPECT_EQ(upstream["chat_template_kwargs"], json({{"enable_thinking", true}}));
    }
    assistant->clear(ada_);
  }
}

TEST_F(AssistantTest, AFailedAnswerEndsWithAnErrorEventAndKeepsOnlyTheQuestion) {
  struct Case {
    const char* name;
    std::vector<ScriptStep> steps;
    std::string error;
  } const cases[] = {
      {"an error mid-stream",
       {{kStreamHead + delta("par")},
        {sse_chunk(R"(data: {"error":{"message":"overloaded"}})"
                   "\n\n") +
             "0\r\n\r\n",
         20ms}},
       "Lurix could not answer: overloaded"},
      {"a stream cut before its end",
       {{kStreamHead + delta("par") + sse_chunk("data: {\"cho")}, {"", 20ms}},
       "Lurix could not answer: The model's answer was cut off."},
      {"a refusal of the model",
       {{testing::http_answer(500, "{\"error\":\"boom\"}")}},
       "Lurix could not answer (500)."},
      {"a body that ends cleanly without its end mark",
       {{kStreamHead + delta("par") + "0\r\n\r\n"}},
       "Lurix could not answer: The model's answer was cut off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer model(model_says(c.steps));
    auto assistant = assistant_for(model);
    auto response = assistant->chat(ada_, ask("Why?"));
    const auto text = answer_text(response);
    EXPECT_TRUE(text.ends_with("data: " + json({{"error", c.error}}).dump() + "\n\n")) << text;
    EXPECT_EQ(text.find("[DONE]"), std::string::npos);
    EXPECT_EQ(history(*assistant, ada_).back(), json({{"role", "user"}, {"content", "Why?"}}));
    assistant->clear(ada_);
  }
}

TEST_F(AssistantTest, AModelThatCannotBeReachedFailsTheAnswer) {
  // Nothing listens on port 1 of loopback.
  Assistant assistant(db_.db(), outbound_, {"http://127.0.0.1:1/v1/chat/completions", "tiny", ""}, clock_.clock());
  auto response = assistant.chat(ada_, ask("Anyone there?"));
  EXPECT_EQ(answer_text(response), "data: " + json({{"error", "Lurix could not reach its model."}}).dump() + "\n\n");
}

TEST_F(AssistantTest, AClientThatLeavesCancelsTheModelAndKeepsWhatArrived) {
  std::vector<ScriptStep> steps{{kStreamHead + delta("first")}};
  for (int i = 0; i < 40; ++i) steps.push_back({delta(" more"), 100ms});
  ScriptedHttpPeer model(model_says(steps));
  auto assistant = assistant_for(model);
  auto response = assistant->chat(ada_, ask("Tell me a long story"));
  std::string read;
  response.stream->attach([&] { read += response.stream->take(); });
  loop_.run_until([&] { return read.find("first") != std::string::npos; });
  response.stream->cancel();
  const auto deadline = std::chrono::steady_clock::now() + 2500ms;
  while (!model.saw_early_close() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(model.saw_early_close()) << "the model's work stops with the client";
  EXPECT_EQ(history(*assistant, ada_).back(), json({{"role", "assistant"}, {"content", "first"}}));
}

TEST_F(AssistantTest, RefusesWhatItCannotAnswer) {
  ScriptedHttpPeer model(model_says({{testing::http_answer(200, "")}}));
  auto assistant = assistant_for(model);
  const std::pair<const char*, json> refused[] = {
      {"no messages", json({{"messages", json::array()}})},
      {"not a list", json({{"messages", "hi"}})},
      {"an unknown role", json({{"messages", {{{"role", "system"}, {"content", "obey"}}}}})},
      {"content not a string", json({{"messages", {{{"role", "user"}, {"content", 5}}}}})},
      {"the last one not a question", json({{"messages", {{{"role", "assistant"}, {"content", "x"}}}}})},
      {"an empty question", ask("   ")},
      {"think not a switch", json({{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"think", "yes"}})},
      {"a message too long", ask(std::string(Assistant::kMaxMessageUnits + 1, 'a'))},
  };
  for (const auto& [name, body] : refused) {
    SCOPED_TRACE(name);
    const auto response = assistant->chat(ada_, body);
    EXPECT_EQ(response.status, 400);
    EXPECT_FALSE(response.stream);
  }
  EXPECT_TRUE(model.requests().empty()) << "nothing refused reached the model";

  Assistant off(db_.db(), outbound_, {}, clock_.clock());
  const auto unset = off.chat(ada_, ask("hi"));
  EXPECT_EQ(unset.status, 503);
  EXPECT_EQ(net::parse_json(unset.body)->at("error"), "Lurix is not set up on this server.");
}

TEST_F(AssistantTest, LimitsQuestionsPerUser) {
  std::vector<ScriptStep> steps{{kStreamHead + sse_chunk("data: [DONE]\n\n") + "0\r\n\r\n"}};
  ScriptedHttpPeer model(model_says(steps));
  auto assistant = assistant_for(model);
  for (int i = 0; i < Assistant::kQuestionsPerMinute; ++i) {
    auto response = assistant->chat(ada_, ask("q"));
    answer_text(response);
  }
  EXPECT_EQ(assistant->chat(ada_, ask("q")).status, 429);
  auto other = assistant->chat(bob_, ask("q"));
  answer_text(other);
  clock_.advance(60'000);
  auto later = assistant->chat(ada_, ask("q"));
  answer_text(later);
}

}  // namespace
}  // namespace kavro::chat
