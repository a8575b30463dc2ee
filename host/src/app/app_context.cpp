#include "app/app_context.h"

#include <stdexcept>

#include "build_config.h"

namespace kavro {

namespace {
constexpr std::string_view kIconKey = "/kavro-icon.png";
}

ServiceHosts configured_services() {
  return {build::kChatServiceUrl, build::kVoiceServiceUrl, build::kAccountServiceUrl};
}

AppContext build_app_context(AssetTable assets, const ServiceHosts& services) {
  AppContext context;
  context.package.version = build::kVersion;
  context.services = services;
  context.content_security_policy = build_content_security_policy(services);
  context.page_head = page_head_elements(context.content_security_policy, services);
  context.capability = default_capability();
  context.assets = assets;

  const std::string page = "/" + std::string(context.window.content);
  if (!load_embedded_asset(assets, page)) throw std::runtime_error("the asset table has no " + page);
  auto icon = load_embedded_asset(assets, kIconKey);
  if (!icon) throw std::runtime_error("the asset table has no " + std::string(kIconKey));
  context.icon_png = std::move(*icon);
  return context;
}

}  // namespace kavro
