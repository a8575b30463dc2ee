#include "chat/bots/bot_commands.h"

#include <set>

#include "service/payload.h"
#include "service/text_rules.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameLength = 32;
constexpr std::size_t kMaxDescriptionUnits = 100;
constexpr std::size_t kMaxTypeLength = 16;

// "^[a-z0-9_-]{1,32}$"
bool is_command_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// A description: an optional one-line text of at most 100 units.
std::optional<std::string> description_of(const json& entry) {
  if (!present(entry, "description")) return std::string();
  const auto* text = string_field(entry, "description");
  if (!text || utf16_units(*text) > kMaxDescriptionUnits || has_control_characters(*text, Lines::one)) {
    return std::nullopt;
  }
  return std::string(trim(*text));
}

Checked<json> options_of(const json& entry) {
  json checked = json::array();
  if (!present(entry, "options")) return checked;
  const auto& options = entry.at("options");
  if (!options.is_array()) return fail("invalid_commands");
  if (options.size() > kMaxOptionsPerCommand) return fail("too_many_options");
  std::set<std::string> names;
  for (const auto& option : options) {
    if (!option.is_object()) return fail("invalid_commands");
    const auto* name = string_field(option, "name");
    if (!name || !is_command_name(*name) || !names.insert(*name).second) return fail("invalid_commands");
    std::string type = "string";
    if (present(option, "type")) {
      const auto* given = string_field(option, "type");
      if (!given || given->empty() || given->size() > kMaxTypeLength) return fail("invalid_commands");
      for (const char c : *given) {
        if (c < 'a' || c > 'z') return fail("invalid_commands");
      }
      type = *given;
    }
    const auto required = option.find("required");
    if (required != option.end() && !required->is_boolean() && !required->is_null()) return fail("invalid_commands");
    const auto description = description_of(option);
    if (!description) return fail("invalid_commands");
    checked.push_back({{"name", *name},
                       {"type", type},
                       {"required", required != option.end() && required->is_boolean() && required->get<bool>()},
                       {"description", *description}});
  }
  return checked;
}

}  // namespace

Checked<std::vector<BotCommand>> command_set(const json& body) {
  const auto found = body.is_object() ? body.find("commands") : body.end();
  if (!body.is_object() || found == body.end() || !found->is_array()) return fail("invalid_commands");
  if (found->size() > kMaxCommandsPerBot) return fail("too_many_commands");
  std::vector<BotCommand> commands;
  std::set<std::string> names;
  for (const auto& entry : *found) {
    if (!entry.is_object()) return fail("invalid_commands");
    const auto* name = string_field(entry, "name");
    if (!name || !is_command_name(*name)) return fail("invalid_command_name");
    if (!names.insert(*name).second) return fail("duplicate_command");
    auto options = options_of(entry);
    if (!options) return options.failure();
    const auto description = description_of(entry);
    if (!description) return fail("invalid_commands");
    commands.push_back({*name, *description, std::move(*options)});
  }
  return commands;
}

void replace_commands(store::Transaction& tx, std::int64_t bot_id, const std::vector<BotCommand>& commands) {
  tx.exec("DELETE FROM bot_commands WHERE bot_id = ?", {bot_id});
  std::int64_t position = 0;
  for (const auto& command : commands) {
    tx.exec("INSERT INTO bot_commands (bot_id, name, description, options, position) VALUES (?, ?, ?, ?, ?)",
            {bot_id, command.name, command.description, command.options.dump(), position++});
  }
}

bool has_command(store::Reader& r, std::int64_t bot_id, const std::string& name) {
  return r.query_one("SELECT 1 FROM bot_commands WHERE bot_id = ? AND name = ?", {bot_id, name}).has_value();
}

json server_commands(store::Reader& r, std::int64_t server_id) {
  json commands = json::array();
  for (const auto& row :
       r.query("SELECT c.bot_id, c.name, c.description, b.username, b.name, b.avatar_url FROM server_bots sb"
               " JOIN bots b ON b.id = sb.bot_id JOIN bot_commands c ON c.bot_id = sb.bot_id"
               " WHERE sb.server_id = ? ORDER BY sb.added_at, sb.bot_id, c.position",
               {server_id})) {
    commands.push_back({{"bot_id", row.int64(0)},
                        {"name", row.text(1)},
                        {"description", row.text(2)},
                        {"bot_username", row.text(3)},
                        {"bot_name", row.text(4)},
                        {"bot_avatar_url", json_or_null(row.optional_text(5))}});
  }
  return commands;
}

}  // namespace kavro::chat
