#include "net/html_page.h"

#include "net/html_escape.h"

namespace kavro::net {

std::string page_document(std::string_view service, std::string_view title, const std::string& body,
                          std::string_view stylesheet_path, std::string_view script_path) {
  const std::string script =
      script_path.empty() ? std::string() : "<script src=\"" + escape_html(script_path) + "\" defer></script>";
  // The mark holds the name's first letter, the rest follows it.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         escape_html(title) + " · " + escape_html(service) + "</title><link rel=\"stylesheet\" href=\"" +
         escape_html(stylesheet_path) + "\">" + script +
         "</head>\n"
         "<body><main class=\"card\"><div class=\"brand\"><span class=\"mark\">" +
         escape_html(service.substr(0, 1)) + "</span>" + escape_html(service.substr(1)) + "</div>\n" + body +
         "\n</main></body></html>\n";
}

HttpResponse html_response(int status, std::string html, std::string_view content_security_policy) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(html);
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.set_header("Content-Security-Policy", std::string(content_security_policy));
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("Cache-Control", "no-store");
  return response;
}

std::string_view page_stylesheet() {
  return R"css(:root { color-scheme: light dark; --bg: #f4f5f7; --card: #fff; --text: #1d2025; --muted: #636b75;
  --line: #d5d9df; --accent: #ff6b2b; --accent-fg: #fff; --danger: #c62f3a; }
@media (prefers-color-scheme: dark) { :root { --bg: #17191c; --card: #22252a; --text: #e8eaed; --muted: #a0a7b1;
  --line: #3a3f46; --danger: #ff6b74; } }
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg); color: var(--text);
  font: 16px/1.5 "Inter", "Segoe UI", system-ui, -apple-system, "Helvetica Neue", Arial, "Noto Color Emoji",
  "Apple Color Emoji", "Segoe UI Emoji", sans-serif; }
.card { width: min(420px, calc(100vw - 32px)); background: var(--card); border: 1px solid var(--line);
  border-radius: 12px; padding: 28px; }
.brand { display: flex; align-items: center; gap: 2px; font-weight: 700; font-size: 20px; margin-bottom: 16px; }
.mark { display: inline-grid; place-items: center; width: 30px; height: 30px; border-radius: 8px;
  background: var(--accent); color: var(--accent-fg); }
h1 { font-size: 22px; margin: 0 0 8px; }
p { margin: 0 0 12px; }
.muted, .hint { color: var(--muted); }
.hint { display: block; font-size: 13px; margin-top: 4px; }
form { display: flex; flex-direction: column; gap: 14px; margin: 12px 0; }
label { display: flex; flex-direction: column; gap: 6px; font-weight: 600; font-size: 14px; }
input { font: inherit; font-weight: 400; padding: 10px 12px; border: 1px solid var(--line); border-radius: 8px;
  background: transparent; color: inherit; }
input:focus { outline: 2px solid var(--accent); outline-offset: 1px; }
button { font: inherit; font-weight: 600; padding: 10px 16px; border-radius: 8px; border: 1px solid var(--line);
  background: transparent; color: inherit; cursor: pointer; }
button.primary { background: var(--accent); border-color: var(--accent); color: var(--accent-fg); }
button.link { padding: 0; border: 0; color: var(--accent); font-weight: 400; text-decoration: underline; }
.actions { flex-direction: row; justify-content: flex-end; }
.switch { display: block; font-size: 14px; color: var(--muted); }
.switch a { color: var(--accent); }
.error { color: var(--danger); border: 1px solid currentColor; border-radius: 8px; padding: 8px 12px; }
)css";
}

}  // namespace kavro::net
