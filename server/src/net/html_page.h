#pragma once

#include <string>
#include <string_view>

#include "net/http_types.h"

namespace kavro::net {

// The frame of every page of ours outside the web client: the brand of `service`, one stylesheet,
// an optional script file (no inline script, so a strict policy holds).
std::string page_document(std::string_view service, std::string_view title, const std::string& body,
                          std::string_view stylesheet_path, std::string_view script_path = {});

// The stylesheet of those pages, in the client's accent and fonts.
std::string_view page_stylesheet();

// An HTML answer that is never cached, framed, sniffed or referred from, under that policy.
HttpResponse html_response(int status, std::string html, std::string_view content_security_policy);

}  // namespace kavro::net
