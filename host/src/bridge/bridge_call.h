#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavro {

using Json = nlohmann::ordered_json;  // keys keep the order they were written in

// The answer to one call: the result's JSON, or a rejection carrying a JSON string.
struct CommandReply {
  bool ok = true;
  std::string json;

  static CommandReply success(const Json& result);
  static CommandReply failure(std::string_view text);
};

// May be called from any thread, once.
using Responder = std::function<void(const CommandReply&)>;

// One call from the page: the command's name and its named arguments (a JSON object).
struct BridgeCall {
  std::string command;
  Json args = Json::object();
  Responder respond;
};

// The shell's own rejection texts.
std::string command_not_found(std::string_view command);
std::string command_not_allowed(std::string_view command);
std::string command_not_available(std::string_view command);

// A call that fails before or while it runs; it is rejected with this text.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A missing or mistyped argument; the command does not run.
class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Argument readers; they throw ArgumentError naming the key and the command.
void require_object(const BridgeCall& call);
bool required_bool(const BridgeCall& call, std::string_view key);
std::string required_string(const BridgeCall& call, std::string_view key);
// Absent or null gives nothing.
std::optional<std::string> optional_string(const BridgeCall& call, std::string_view key);
// A whole number from 1 up to 2^53 (what a page's number holds exactly); absent or null gives nothing.
std::optional<std::int64_t> optional_id(const BridgeCall& call, std::string_view key);

}  // namespace kavro
