#pragma once

#include <QWebEngineScript>

namespace kavro {

// The script every page of the window gets at document creation, in the page's own world and
// before its modules: the fetch shim, the bridge (with Qt's qwebchannel.js kept private to it),
// the link opener and the notification facility. Throws std::runtime_error when a part is missing.
QWebEngineScript host_page_script();

}  // namespace kavro
