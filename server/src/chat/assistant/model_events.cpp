#include "chat/assistant/model_events.h"

#include <nlohmann/json.hpp>

namespace kavro::chat {
namespace {

using nlohmann::json;

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// What an error object of the stream says: its message when it has one.
std::string error_text(const json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    const auto message = error.find("message");
    if (message != error.end() && message->is_string() && !message->get_ref<const std::string&>().empty())
      return message->get<std::string>();
  }
  return "The model failed.";
}

}  // namespace

bool ModelEventReader::push(std::string_view bytes) {
  if (finished_) return false;
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t newline; !finished_ && (newline = buffer_.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    std::string_view line(buffer_.data() + start, newline - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    handle(line);
  }
  buffer_.erase(0, start);
  if (!finished_ && buffer_.size() > kMaxLineBytes) fail("The model's answer could not be read.");
  return !finished_;
}

void ModelEventReader::end() {
  if (finished_) return;
  fail("The model's answer was cut off.");
}

void ModelEventReader::fail(std::string text) {
  finished_ = true;
  if (handlers_.on_error) handlers_.on_error(std::move(text));
}

void ModelEventReader::handle(std::string_view line) {
  if (!line.starts_with("data:")) return;
  const auto payload = trim_spaces(line.substr(5));
  if (payload.empty()) return;
  if (payload == "[DONE]") {
    finished_ = true;
    if (handlers_.on_done) handlers_.on_done();
    return;
  }
  const auto chunk = json::parse(payload, nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object()) return;
  if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null())
    return fail(error_text(*error));
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return;
  const auto& choice = (*choices)[0];
  const auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return;
  const auto content = delta->find("content");
  if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty() &&
      handlers_.on_content)
    handlers_.on_content(content->get<std::string>());
}

}  // namespace kavro::chat
