#include "app/admin.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/profile_rules.h"
#include "account/session_store.h"
#include "account/user_store.h"
#include "app/data_folder.h"
#include "app/whole_number.h"
#include "chat/client_updates/client_versions.h"
#include "chat/feedback/feedback.h"
#include "chat/reports/reports.h"
#include "net/http_types.h"
#include "security/password_hasher.h"
#include "security/tokens.h"
#include "service/payload.h"
#include "store/schema/schema.h"
#include "store/sqlite_database.h"

namespace kavro::app {
namespace {

constexpr std::string_view kAdminUsage =
    "usage: kavro-server admin user add USERNAME [DISPLAY_NAME] [--data-dir DIR]\n"
    "       kavro-server admin token USERNAME [--data-dir DIR]\n"
    "       kavro-server admin ban USERNAME [REASON] [--data-dir DIR]\n"
    "       kavro-server admin unban USERNAME [--data-dir DIR]\n"
    "       kavro-server admin version show [--data-dir DIR]\n"
    "       kavro-server admin version set [--minimum V] [--latest V] [--update-url URL] [--setup-url URL]\n"
    "                    [--data-dir DIR]   (an empty value clears that field)\n"
    "       kavro-server admin feedback [COUNT] [--data-dir DIR]\n"
    "       kavro-server admin reports [--open] [--data-dir DIR]\n"
    "       kavro-server admin report close ID [--data-dir DIR]\n";

constexpr std::int64_t kFeedbackShown = 50;

// Flags that take no value.
constexpr std::string_view kOpenFlag = "--open";

// The fields `version set` changes, by option.
constexpr std::pair<std::string_view, std::string chat::ClientVersions::*> kVersionOptions[] = {
    {"--minimum", &chat::ClientVersions::minimum_version},
    {"--latest", &chat::ClientVersions::latest_version},
    {"--update-url", &chat::ClientVersions::update_url},
    {"--setup-url", &chat::ClientVersions::setup_url},
};

struct Command {
  std::vector<std::string_view> words;
  bool open_only = false;
  std::vector<std::string_view> options;  // "--name value" pairs, for the configuration loader
};

std::optional<Command> split(std::span<const std::string_view> args) {
  Command command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kOpenFlag) {
      command.open_only = true;
    } else if (args[i].starts_with("--")) {
      if (i + 1 >= args.size()) return std::nullopt;
      command.options.push_back(args[i]);
      command.options.push_back(args[++i]);
    } else {
      command.words.push_back(args[i]);
    }
  }
  return command;
}

bool matches(const Command& command, std::initializer_list<std::string_view> verb, std::size_t min_args,
             std::size_t max_args) {
  if (command.words.size() < verb.size()) return false;
  std::size_t i = 0;
  for (const auto word : verb) {
    if (command.words[i++] != word) return false;
  }
  const auto rest = command.words.size() - verb.size();
  return rest >= min_args && rest <= max_args;
}

int fail(std::ostream& err, std::string_view message) {
  err << "kavro-server: " << message << "\n";
  return 1;
}

using VersionChanges = std::vector<std::pair<std::string chat::ClientVersions::*, std::string>>;

// Takes the version options out of the others: the changes they make, or a problem.
std::variant<VersionChanges, std::string> take_version_changes(std::vector<std::string_view>& options) {
  VersionChanges changes;
  std::vector<std::string_view> rest;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    const auto known = std::find_if(std::begin(kVersionOptions), std::end(kVersionOptions),
                                    [&](const auto& entry) { return entry.first == options[i]; });
    if (known == std::end(kVersionOptions)) {
      rest.push_back(options[i]);
      rest.push_back(options[i + 1]);
      continue;
    }
    const std::string value(options[i + 1]);
    const auto problem = known->first.ends_with("-url") ? chat::address_problem(value) : chat::version_problem(value);
    if (problem) return std::string(known->first) + ": " + *problem;
    changes.emplace_back(known->second, value);
  }
  options = std::move(rest);
  return changes;
}

// Replaces the file in one step, so that the running service never reads half of it.
bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

// `version show` prints the versions file; `version set` changes the named fields in it.
int run_version(bool show, const ServerConfig& config, const VersionChanges& changes, std::ostream& out,
                std::ostream& err) {
  const auto path = client_version_path(config);
  chat::ClientVersions versions;
  if (const auto text = read_text_file(path)) {
    auto parsed = chat::parse_client_versions(*text);
    if (const auto* problem = std::get_if<std::string>(&parsed)) return fail(err, path.string() + ": " + *problem);
    versions = std::get<chat::ClientVersions>(std::move(parsed));
  }
  if (!show) {
    for (const auto& [member, value] : changes) versions.*member = value;
    if (!write_atomically(path, chat::client_versions_text(versions)))
      return fail(err, "cannot write " + path.string());
  }
  out << chat::client_versions_text(versions);
  return 0;
}

// Newest first: a line of facts, then the text indented under it.
void print_feedback(std::ostream& out, const std::vector<chat::FeedbackEntry>& entries) {
  for (const auto& entry : entries) {
    out << "#" << entry.id << "  " << chat::iso_time(entry.created_at) << "  " << entry.type << "  "
        << (entry.username.empty() ? "(deleted account)" : "@" + entry.username);
    if (entry.app_version) out << "  " << *entry.app_version;
    out << "\n";
    std::string_view rest = entry.message;
    while (!rest.empty()) out << "    " << net::take_item(rest, '\n') << "\n";
  }
}

// Texts users wrote go out quoted, so that no line break or terminal control in them can pass
// for another report or move the operator's cursor.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// One line a report: its id, state, target, reason and reporter, then what the target said or
// was called and the reporter's details, each on a line of its own when there is one.
void print_reports(const std::vector<chat::ReportRow>& rows, std::ostream& out) {
  for (const auto& row : rows) {
    out << "#" << row.id << " " << (row.closed_at ? "closed" : "open") << " " << row.target_type << " " << row.target_id
        << " " << row.reason << " by " << row.reporter << " (" << row.reporter_id << ") at "
        << chat::iso_time(row.created_at) << "\n";
    if (!row.snapshot.empty()) out << "  target: " << quoted(row.snapshot) << "\n";
    if (row.details) out << "  details: " << quoted(*row.details) << "\n";
  }
  if (rows.empty()) out << "no reports\n";
  out.flush();
}

// A count or an id: a whole number from 1.
std::optional<std::int64_t> positive_number(std::string_view text) {
  return parse_whole_number<std::int64_t>(text, 1, std::numeric_limits<std::int64_t>::max());
}

}  // namespace

int run_admin(std::span<const std::string_view> args, const Environment& env, std::ostream& out, std::ostream& err) {
  auto command = split(args);
  if (!command) {
    err << kAdminUsage;
    return 2;
  }
  VersionChanges version_changes;
  if (!command->words.empty() && command->words[0] == "version") {
    auto taken = take_version_changes(command->options);
    if (const auto* problem = std::get_if<std::string>(&taken)) {
      err << "kavro-server: " << *problem << "\n" << kAdminUsage;
      return 2;
    }
    version_changes = std::get<VersionChanges>(std::move(taken));
  }
  auto loaded = load_server_config(command->options, env, read_text_file);
  if (const auto* error = std::get_if<ConfigError>(&loaded)) {
    err << "kavro-server: " << error->message << "\n" << kAdminUsage;
    return 2;
  }
  const auto& config = std::get<ServerConfig>(loaded);
  const auto& words = command->words;
  const bool add = matches(*command, {"user", "add"}, 1, 2);
  const bool token = matches(*command, {"token"}, 1, 1);
  const bool ban = matches(*command, {"ban"}, 1, 2);
  const bool unban = matches(*command, {"unban"}, 1, 1);
  const bool feedback = matches(*command, {"feedback"}, 0, 1);
  const bool list_reports = matches(*command, {"reports"}, 0, 0);
  const bool close_report = matches(*command, {"report", "close"}, 1, 1);
  const bool version_show = matches(*command, {"version", "show"}, 0, 0) && version_changes.empty();
  const bool version_set = matches(*command, {"version", "set"}, 0, 0);
  if (command->open_only && !list_reports) {
    err << kAdminUsage;
    return 2;
  }
  if (!add && !token && !ban && !unban && !feedback && !list_reports && !close_report && !version_show &&
      !version_set) {
    err << kAdminUsage;
    return 2;
  }

  prepare_data_folder(config.data_dir);
  if (version_show || version_set) return run_version(version_show, config, version_changes, out, err);

  store::SqliteDatabase db({.file = store::database_file(config.data_dir), .readers = 1}, store::service_schema());
  account::UserStore users(db);
  if (feedback) {
    const auto count = words.size() > 1 ? positive_number(words[1]) : kFeedbackShown;
    if (!count) return fail(err, "COUNT must be a positive number");
    print_feedback(out, db.read([&](store::Reader& r) { return chat::recent_feedback(r, *count); }));
    return 0;
  }
  if (list_reports) {
    print_reports(chat::Reports(db).list(command->open_only), out);
    return 0;
  }
  if (close_report) {
    const auto id = positive_number(words[2]);
    if (!id) return fail(err, "a report id is a positive number, not " + std::string(words[2]));
    if (!chat::Reports(db).close(*id)) return fail(err, "no open report #" + std::string(words[2]));
    err << "kavro-server: closed report #" << *id << "\n";
    return 0;
  }
  if (add) {
    const std::string username(words[2]);
    if (const auto problem = account::username_problem(username)) return fail(err, *problem);
    std::optional<std::string> display_name;
    if (words.size() > 3) {
      display_name = account::clean_display_name(words[3]);
      if (!display_name) return fail(err, "Display name must be 1 to 32 characters.");
    }
    const auto password = security::random_token();
    const auto created = users.create(username, display_name, security::PasswordHasher().hash(password));
    if (const auto* error = std::get_if<account::UserError>(&created))
      return fail(err, account::user_error_text(*error));
    out << password << std::endl;
    return 0;
  }

  const std::string username(words[1]);
  if (token) {
    const auto user = users.find_by_username(username);
    if (!user) return fail(err, "no account named " + username);
    out << account::SessionStore(db, account::SessionKind::chat).open(user->id) << std::endl;
    return 0;
  }
  if (ban) {
    std::optional<std::string> reason;
    if (words.size() > 2) reason = std::string(words[2]);
    if (!users.ban(username, reason)) return fail(err, "no account named " + username);
    err << "kavro-server: banned " << username << "\n";
    return 0;
  }
  if (!users.unban(username)) return fail(err, "no account named " + username);
  err << "kavro-server: unbanned " << username << "\n";
  return 0;
}

}  // namespace kavro::app
