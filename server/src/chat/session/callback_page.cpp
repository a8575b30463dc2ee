#include "chat/session/callback_page.h"

#include <string_view>

#include "base/ascii.h"
#include "net/html_escape.h"
#include "net/html_page.h"

namespace kavro::chat {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

// Copies the code; where the clipboard is refused the field is selected for copying by hand.
constexpr std::string_view kScript = R"js('use strict';
document.addEventListener('DOMContentLoaded', () => {
  const field = document.getElementById('code');
  const button = document.getElementById('copy');
  if (!field || !button) return;
  field.addEventListener('focus', () => field.select());
  button.hidden = false;
  button.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(field.value);
      button.textContent = 'Copied';
    } catch {
      field.focus();
      field.select();
      button.textContent = 'Press Ctrl+C to copy';
    }
  });
});
)js";

constexpr std::string_view kExtraStyles = R"css(
.code-row { display: flex; gap: 8px; margin: 16px 0; }
.code-row input { flex: 1; min-width: 0; font-family: ui-monospace, "SFMono-Regular", Menlo, monospace;
  font-size: 15px; }
)css";

bool is_code(std::string_view code) {
  if (code.empty() || code.size() > 128) return false;
  for (const char c : code) {
    const bool ok = base::is_ascii_alnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

net::HttpResponse page(int status, std::string_view title, const std::string& body) {
  return net::html_response(status, net::page_document("Kavro", title, body, "/callback.css", "/callback.js"), kPolicy);
}

net::HttpResponse asset(std::string body, std::string_view type) {
  net::HttpResponse response;
  response.body = std::move(body);
  response.set_header("Content-Type", std::string(type));
  response.set_header("Cache-Control", "max-age=3600");
  response.set_header("X-Content-Type-Options", "nosniff");
  return response;
}

net::HttpResponse callback(const net::HttpRequest& request) {
  if (request.query_param("error")) {
    return page(200, "Sign-in cancelled",
                "<h1>Sign-in cancelled</h1>\n<p>You did not allow the app to sign in. Close this page, or start "
                "again from the Kavro app.</p>");
  }
  const auto code = request.query_param("code").value_or("");
  if (!is_code(code)) {
    return page(400, "No code here",
                "<h1>No code here</h1>\n<p>This page shows the code of a sign-in. Start signing in from the "
                "Kavro app.</p>");
  }
  return page(200, "Your sign-in code",
              "<h1>Your sign-in code</h1>\n<p>Copy this code and paste it into the Kavro app. It works once, "
              "for the next 5 minutes.</p>\n<div class=\"code-row\"><input id=\"code\" readonly aria-label=\"Sign-in "
              "code\" value=\"" +
                  net::escape_html(code) +
                  "\"><button type=\"button\" id=\"copy\" class=\"primary\" hidden>Copy</button></div>\n"
                  "<p class=\"muted\">Never share this code with anyone.</p>");
}

}  // namespace

std::optional<net::HttpResponse> serve_callback(const net::HttpRequest& request) {
  const auto path = request.path();
  if (path != "/callback" && path != "/callback.js" && path != "/callback.css") return std::nullopt;
  if (request.method != "GET" && request.method != "HEAD") {
    auto refused = net::make_error(405, "Method not allowed");
    refused.set_header("Allow", "GET, HEAD");
    return refused;
  }
  if (path == "/callback.js") return asset(std::string(kScript), "text/javascript; charset=utf-8");
  if (path == "/callback.css")
    return asset(std::string(net::page_stylesheet()) + std::string(kExtraStyles), "text/css; charset=utf-8");
  return callback(request);
}

}  // namespace kavro::chat
