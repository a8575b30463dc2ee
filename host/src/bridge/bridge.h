#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

#include "bridge/capability.h"
#include "bridge/dispatch.h"
#include "bridge/plugin_commands.h"

namespace kavro {

// The object the page reaches through the web channel, under the name "kavro". The page calls
// `invoke` and hears `reply` and `event`; the texts are JSON, so that the key order the host
// writes is the order the page reads.
class Bridge : public QObject {
  Q_OBJECT
 public:
  static constexpr char kChannelName[] = "kavro";

  // `page_is_local`: whether the page calling now is one of the embedded pages.
  Bridge(CommandEnv env, ShellServices& shell, const Capability& capability, std::string window_label,
         std::function<bool()> page_is_local, QObject* parent = nullptr);

  // Sends an event to every listener of the page; callable from any thread.
  void emit_event(std::string_view name, std::string payload_json);

 public slots:
  // One call: `id` is the page's, echoed in the reply; `args_json` a JSON object.
  void invoke(const QString& id, const QString& command, const QString& args_json);
  // The page painted its first content (the host's page script tells).
  void painted();

 signals:
  void first_paint();
  void reply(const QString& id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json);

 private:
  CommandEnv env_;
  ShellServices& shell_;
  const Capability& capability_;
  std::string window_label_;
  std::function<bool()> page_is_local_;
};

}  // namespace kavro
