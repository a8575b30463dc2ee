#pragma once

#include <string>
#include <string_view>

#include "app/content_policy.h"
#include "app/embedded_assets.h"
#include "bridge/capability.h"

namespace kavro {

// Browser arguments for the webview environment, set before anything else at start-up.
inline constexpr std::string_view kWebviewArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kWebviewArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-gpu "
    "--enable-features=WebContentsForceDark --disable-infobars";

struct PackageInfo {
  std::string_view product_name = "Kavro";
  std::string_view version;
  std::string_view identifier = "com.mirvo.kavro";
  std::string_view authors = "Mirvo";
  std::string_view description = "Kavro Chat";
  std::string_view binary_name = "kavro";
};

// The one window. Everything not named here keeps the toolkit's defaults (resizable, closable,
// focused and shown at creation, in the taskbar, not always on top).
struct WindowConfig {
  std::string_view label = "main";
  std::string_view content = "index.html";
  std::string_view title = "Kavro";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool decorations = false;
  bool native_drag_drop = false;
  // No browser indicator while the screen is shared; local candidates not hidden behind mDNS names.
  std::string_view browser_arguments =
      "--disable-features=DesktopShareIndicator --disable-features=WebRtcHideLocalIpsWithMdns";
};

// Everything the host needs to open the web client, fixed at build time.
struct AppContext {
  PackageInfo package;
  WindowConfig window;
  ServiceHosts services;
  std::string content_security_policy;
  std::string page_head;  // what every served HTML page starts its head with
  Capability capability;
  AssetTable assets;
  std::string icon_png;  // the default window icon, also the tray's
};

// The service addresses of this build.
ServiceHosts configured_services();

// Builds the context over an asset table; throws when the table lacks the page or the icon, or
// a service address is not an http(s) URL.
AppContext build_app_context(AssetTable assets, const ServiceHosts& services = configured_services());

}  // namespace kavro
