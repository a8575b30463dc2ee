#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/assistant/model_events.h"

namespace kavro::chat {
namespace {

std::vector<std::string> read(const std::vector<std::string>& pieces, bool end = true) {
  std::vector<std::string> events;
  ModelEventReader reader({
      .on_content = [&](std::string piece) { events.push_back("content " + piece); },
      .on_done = [&] { events.push_back("done"); },
      .on_error = [&](std::string text) { events.push_back("error " + text); },
  });
  for (const auto& piece : pieces) reader.push(piece);
  if (end) reader.end();
  return events;
}

std::string chunk(const std::string& delta) {
  return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" + delta +
         R"(,"finish_reason":null}]})" + "\n\n";
}

TEST(ModelEventReader, ReadsContentDeltasUntilDone) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> events;
  } const cases[] = {
      {"pieces then done",
       {chunk(R"({"role":"assistant","content":""})"), chunk(R"({"content":"Hel"})"), chunk(R"({"content":"lo"})"),
        "data: [DONE]\n\n"},
       {"content Hel", "content lo", "done"}},
      {"a line split anywhere, a character split in two",
       [] {
         const auto whole = chunk(R"({"content":"ça"})") + "data:[DONE]\r\n";
         std::vector<std::string> bytes;
         for (const char c : whole) bytes.emplace_back(1, c);
         return bytes;
       }(),
       {"content \xC3\xA7"
        "a",
        "done"}},
      {"reasoning is not the answer",
       {chunk(R"({"reasoning_content":"hmm"})"), chunk(R"({"content":"42"})"), "data: [DONE]\n"},
       {"content 42", "done"}},
      {"comments, other fields and bad lines are skipped",
       {": ping\n", "event: x\n", "data: not json\n", "data: {\"choices\":[]}\n", "data: {\"choices\":[{}]}\n",
        chunk(R"({"content":"ok"})"), "data: [DONE]\n"},
       {"content ok", "done"}},
      {"an error object mid-stream ends it with its message",
       {chunk(R"({"content":"par"})"),
        R"(data: {"error":{"message":"context too long","type":"invalid"}})"
        "\n",
        chunk(R"({"content":"late"})")},
       {"content par", "error context too long"}},
      {"a stream cut before done failed",
       {chunk(R"({"content":"half"})"), "data: {\"choi"},
       {"content half", "error The model's answer was cut off."}},
      {"nothing after done counts", {"data: [DONE]\n", chunk(R"({"content":"late"})")}, {"done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.pieces), c.events);
  }
}

TEST(ModelEventReader, GivesUpOnALineWithoutEnd) {
  const auto events = read({std::string(ModelEventReader::kMaxLineBytes + 1, 'x')}, false);
  EXPECT_EQ(events, std::vector<std::string>{"error The model's answer could not be read."});
}

}  // namespace
}  // namespace kavro::chat
