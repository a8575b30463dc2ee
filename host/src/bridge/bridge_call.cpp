#include "bridge/bridge_call.h"

namespace kavro {

CommandReply CommandReply::success(const Json& result) { return {true, result.dump()}; }

CommandReply CommandReply::failure(std::string_view text) {
  // Replaces invalid UTF-8 rather than throwing: system messages are not always valid.
  return {false, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string command_not_allowed(std::string_view command) {
  return std::string(command) + " not allowed: the command is not granted to this window and page";
}

std::string command_not_available(std::string_view command) {
  return std::string(command) + " is not available in this version of Kavro";
}

namespace {

std::string argument_text(const BridgeCall& call, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(problem);
}

const Json& argument(const BridgeCall& call, std::string_view key) {
  require_object(call);
  const auto it = call.args.find(std::string(key));
  if (it == call.args.end() || it->is_null()) throw ArgumentError(argument_text(call, key, "missing required key"));
  return *it;
}

}  // namespace

void require_object(const BridgeCall& call) {
  if (!call.args.is_object()) {
    throw ArgumentError("invalid args for command `" + call.command + "`: the arguments must be an object");
  }
}

bool required_bool(const BridgeCall& call, std::string_view key) {
  const Json& value = argument(call, key);
  if (!value.is_boolean()) throw ArgumentError(argument_text(call, key, "expected a boolean"));
  return value.get<bool>();
}

std::string required_string(const BridgeCall& call, std::string_view key) {
  const Json& value = argument(call, key);
  if (!value.is_string()) throw ArgumentError(argument_text(call, key, "expected a string"));
  return value.get<std::string>();
}

std::optional<std::int64_t> optional_id(const BridgeCall& call, std::string_view key) {
  require_object(call);
  const auto it = call.args.find(std::string(key));
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  constexpr std::int64_t kMaxExact = std::int64_t{1} << 53;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > kMaxExact) {
    throw ArgumentError(argument_text(call, key, "expected a whole number from 1"));
  }
  return it->get<std::int64_t>();
}

std::optional<std::string> optional_string(const BridgeCall& call, std::string_view key) {
  require_object(call);
  const auto it = call.args.find(std::string(key));
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgumentError(argument_text(call, key, "expected a string or null"));
  return it->get<std::string>();
}

}  // namespace kavro
