#include "bridge/bridge.h"

#include <QMetaObject>

namespace kavro {

Bridge::Bridge(CommandEnv env, ShellServices& shell, const Capability& capability, std::string window_label,
               std::function<bool()> page_is_local, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      shell_(shell),
      capability_(capability),
      window_label_(std::move(window_label)),
      page_is_local_(std::move(page_is_local)) {}

void Bridge::emit_event(std::string_view name, std::string payload_json) {
  QMetaObject::invokeMethod(
      this,
      [this, name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
       payload = QString::fromStdString(payload_json)] { emit event(name, payload); },
      Qt::QueuedConnection);
}

void Bridge::painted() {
  if (page_is_local_()) emit first_paint();
}

void Bridge::invoke(const QString& id, const QString& command, const QString& args_json) {
  // Replies leave on the main thread whichever thread answers. The workers are drained before
  // the bridge goes, and a queued reply still pending then is dropped with it.
  Responder respond = [this, id](const CommandReply& reply) {
    QMetaObject::invokeMethod(
        this, [this, id, ok = reply.ok, json = QString::fromStdString(reply.json)] { emit this->reply(id, ok, json); },
        Qt::QueuedConnection);
  };
  const bool local = page_is_local_();
  if (!local) {
    // Only the embedded pages may reach the host, whatever the command.
    respond(CommandReply::failure("the host answers only the application's own pages"));
    return;
  }
  BridgeCall call{command.toStdString(), Json::object(), respond};
  call.args = Json::parse(args_json.toStdString(), nullptr, false);
  if (call.args.is_discarded()) {
    respond(CommandReply::failure("invalid args for command `" + call.command + "`: not JSON"));
    return;
  }
  if (dispatch_command(call, env_)) return;
  if (dispatch_plugin_command(call, capability_, Caller{window_label_, local}, shell_)) return;
  respond(CommandReply::failure(command_not_found(call.command)));
}

}  // namespace kavro
