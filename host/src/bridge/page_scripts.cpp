#include "bridge/page_scripts.h"

#include <QFile>

#include <stdexcept>

namespace kavro {
namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing page script " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QWebEngineScript host_page_script() {
  QString source = read_resource(":/kavro/scripts/fetch-shim.js");
  source += "\n(function () {\n" + read_resource(":/qtwebchannel/qwebchannel.js") + "\n" +
            read_resource(":/kavro/scripts/bridge.js") + "\n})();\n";
  source += read_resource(":/kavro/scripts/open-links.js");
  source += read_resource(":/kavro/scripts/drag-region.js");
  source += read_resource(":/kavro/scripts/notifications.js");

  QWebEngineScript script;
  script.setName("kavro-host");
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace kavro
