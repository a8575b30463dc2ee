#include "app/fatal.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kavro {
namespace {

// The context's texts are static strings (file, function and category names).
struct HeldMessage {
  QtMsgType type;
  const char* file;
  int line;
  const char* function;
  const char* category;
  QString text;
};

// The one piece of process-wide state of the host: Qt's message handler can carry no context.
struct StartupLog {
  std::mutex mutex;
  bool holding = false;
  std::vector<HeldMessage> held;
  QtMessageHandler previous = nullptr;
};

StartupLog& startup_log() {
  static StartupLog log;
  return log;
}

std::string first_line(const QString& text) {
  const QString line = text.section('\n', 0, 0).trimmed();
  return line.toStdString();
}

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  StartupLog& log = startup_log();
  std::unique_lock lock(log.mutex);
  if (type == QtFatalMsg) {
    std::string message = log.holding ? "running the application failed: " : "";
    for (const auto& held : log.held) {
      if (held.type == QtWarningMsg || held.type == QtCriticalMsg) message += first_line(held.text) + "; ";
    }
    message += first_line(text);
    fatal_exit(message);
  }
  if (log.holding) {
    log.held.push_back({type, context.file, context.line, context.function, context.category, text});
    return;
  }
  const QtMessageHandler previous = log.previous;
  lock.unlock();
  if (previous) previous(type, context, text);
}

}  // namespace

void fatal_exit(std::string_view message) {
  std::fprintf(stderr, "kavro: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

void hold_startup_messages() {
  StartupLog& log = startup_log();
  {
    std::lock_guard lock(log.mutex);
    log.holding = true;
  }
  QtMessageHandler previous = qInstallMessageHandler(handle_message);
  std::lock_guard lock(log.mutex);
  if (previous != handle_message) log.previous = previous;
}

void release_startup_messages() {
  StartupLog& log = startup_log();
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(log.mutex);
    log.holding = false;
    held.swap(log.held);
  }
  for (const auto& message : held) {
    const QMessageLogContext context(message.file, message.line, message.function, message.category);
    if (log.previous) log.previous(message.type, context, message.text);
  }
}

}  // namespace kavro
