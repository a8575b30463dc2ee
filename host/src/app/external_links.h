#pragma once

#include <QUrl>

namespace kavro {

// Whether an address may be handed to the system: http, https and mailto only.
bool is_external_link(const QUrl& url);

// Opens an allowed address with the desktop's default handler (never through a shell); false
// when the address is not allowed or nothing could open it.
bool open_external_link(const QUrl& url);

}  // namespace kavro
