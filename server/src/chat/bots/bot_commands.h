#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/outcome.h"
#include "store/database.h"

namespace kavro::chat {

// A bot's slash commands. A bot sends its whole set at once and it replaces the one before: at
// most 50 commands, each named by 1 to 32 of a-z, 0-9, "_" and "-", no name twice, each with at
// most 25 options. Refusals carry the bot interface's error code as their text.
struct BotCommand {
  std::string name;
  std::string description;
  nlohmann::json options;  // [{name, type, required, description}], as checked
};

inline constexpr std::size_t kMaxCommandsPerBot = 50;
inline constexpr std::size_t kMaxOptionsPerCommand = 25;

// The set a PUT of {commands: [...]} carries.
Checked<std::vector<BotCommand>> command_set(const nlohmann::json& body);

void replace_commands(store::Transaction& tx, std::int64_t bot_id, const std::vector<BotCommand>& commands);

// Whether the bot has a command of that name.
bool has_command(store::Reader& reader, std::int64_t bot_id, const std::string& name);

// Every command of the server's bots, as the composer offers them: {bot_id, name, description,
// bot_username, bot_name, bot_avatar_url}, by bot in the order they were added, then as each bot
// listed them.
nlohmann::json server_commands(store::Reader& reader, std::int64_t server_id);

}  // namespace kavro::chat
