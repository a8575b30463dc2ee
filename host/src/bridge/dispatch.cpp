#include "bridge/dispatch.h"

#include <QByteArray>

#include <array>
#include <exception>
#include <string_view>

#include "activity/activity_detection.h"

namespace kavro {
namespace {

using Handler = void (*)(const BridgeCall&, CommandEnv&);

// Runs `work` on the worker pool; its result or failure text answers the call.
template <typename Work>
void run_task(const BridgeCall& call, CommandEnv& env, Work work) {
  env.workers.start([respond = call.respond, work = std::move(work)] {
    try {
      respond(CommandReply::success(work()));
    } catch (const std::exception& e) {
      respond(CommandReply::failure(e.what()));
    }
  });
}

void get_os(const BridgeCall& call, CommandEnv& env) { call.respond(CommandReply::success(env.platform.os_name())); }

void confirm_quit(const BridgeCall&, CommandEnv& env) { env.exit_process(0); }

void get_running_activity(const BridgeCall& call, CommandEnv& env) {
  call.respond(CommandReply::success(activity_json(detect_activity(env.platform))));
}

void get_autostart_enabled(const BridgeCall& call, CommandEnv& env) {
  run_task(call, env, [&platform = env.platform] { return Json(platform.launch_at_login()); });
}

void set_autostart_enabled(const BridgeCall& call, CommandEnv& env) {
  const bool enabled = required_bool(call, "enabled");
  run_task(call, env, [&platform = env.platform, enabled] {
    platform.set_launch_at_login(enabled);
    return Json(nullptr);
  });
}

// Never answers when it succeeds: the program ends once the installer runs.
void download_and_run_update(const BridgeCall& call, CommandEnv& env) {
  std::string url = required_string(call, "url");
  auto expected = optional_string(call, "expectedVersion");
  env.workers.start(
      [respond = call.respond, update = env.update, url = std::move(url), expected = std::move(expected)] {
        try {
          update(url, expected);
        } catch (const std::exception& e) {
          respond(CommandReply::failure(e.what()));
        }
      });
}

// The key of the encrypted conversations' storage, as standard base64; the copies made on the way
// are wiped.
void e2ee_storage_key(const BridgeCall& call, CommandEnv& env) {
  run_task(call, env, [&store = env.platform.storage_keys()] {
    auto key = store.storage_key();
    QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
    Json text = raw.toBase64().toStdString();
    raw.fill('\0');
    key.fill(0);
    return text;
  });
}

constexpr std::array<std::pair<std::string_view, Handler>, 7> kCommands{{
    {"get_os", get_os},
    {"confirm_quit", confirm_quit},
    {"get_running_activity", get_running_activity},
    {"get_autostart_enabled", get_autostart_enabled},
    {"set_autostart_enabled", set_autostart_enabled},
    {"download_and_run_update", download_and_run_update},
    {"e2ee_storage_key", e2ee_storage_key},
}};

}  // namespace

bool dispatch_command(const BridgeCall& call, CommandEnv& env) {
  for (const auto& [name, handler] : kCommands) {
    if (name != call.command) continue;
    try {
      require_object(call);
      handler(call, env);
    } catch (const ArgumentError& e) {
      call.respond(CommandReply::failure(e.what()));
    }
    return true;
  }
  return false;
}

}  // namespace kavro
