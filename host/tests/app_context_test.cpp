#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "app/app_context.h"
#include "app/browser_arguments.h"
#include "app/content_policy.h"
#include "app/context_thread.h"

namespace kavro {
namespace {

// The line of a policy that starts with `directive`.
std::string directive_line(const std::string& policy, const std::string& directive) {
  const auto at = policy.find(directive + " ");
  if (at == std::string::npos) return {};
  return policy.substr(at, policy.find('\n', at) - at);
}

TEST(AppContext, CarriesThePackageWindowAndPolicyOfThisBuild) {
  const AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.package.product_name, "Kavro");
  EXPECT_EQ(context.package.version, "1.53.0");
  EXPECT_EQ(context.package.identifier, "com.mirvo.kavro");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_FALSE(context.window.decorations);
  EXPECT_EQ(context.window.browser_arguments.size(), 86u);
  EXPECT_EQ(kWebviewArguments.size(), 134u);
  EXPECT_EQ(context.services.chat, "http://127.0.0.1:8470");
  EXPECT_NE(directive_line(context.content_security_policy, "connect-src").find("ws://127.0.0.1:8471"),
            std::string::npos);
  EXPECT_NE(context.page_head.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
  EXPECT_EQ(context.capability.command_count(), 11u);
  EXPECT_FALSE(context.icon_png.empty());
  EXPECT_EQ(context.assets.data(), embedded_assets().data());
}

TEST(AppContext, RefusesATableWithoutPageOrIconAndBadServiceAddresses) {
  EXPECT_THROW(build_app_context({}), std::runtime_error);
  const auto full = embedded_assets();
  std::vector<EmbeddedAsset> without_icon;
  for (const auto& asset : full) {
    if (asset.key != "/kavro-icon.png") without_icon.push_back(asset);
  }
  EXPECT_THROW(build_app_context(without_icon), std::runtime_error);

  for (const char* bad : {"javascript:alert(1)", "ftp://files.example.com", "http://", "https://x.example/?a=b",
                          "https://user@x.example", "not a url"}) {
    EXPECT_THROW(build_app_context(full, {bad, "http://127.0.0.1:1", "http://127.0.0.1:2"}), std::invalid_argument)
        << bad;
  }
}

TEST(ContentPolicy, AdmitsExactlyTheConfiguredServices) {
  struct Case {
    ServiceHosts services;
    const char* directive;
    std::string expected;
  };
  const ServiceHosts local{"http://127.0.0.1:8470", "http://127.0.0.1:8471", "http://127.0.0.1:8472/"};
  const ServiceHosts hosted{"https://chat.kavro.example/base", "https://voice.kavro.example",
                            "https://chat.kavro.example"};
  const Case cases[] = {
      {local, "connect-src",
       "connect-src 'self' http://127.0.0.1:8470 ws://127.0.0.1:8470 http://127.0.0.1:8471 ws://127.0.0.1:8471 "
       "http://127.0.0.1:8472 ws://127.0.0.1:8472 https://api.spotify.com https://accounts.spotify.com blob: "
       "mediastream:;"},
      {local, "img-src", "img-src 'self' data: https: blob: http://127.0.0.1:8470;"},
      {local, "media-src", "media-src 'self' data: https: blob: mediastream: http://127.0.0.1:8470;"},
      {hosted, "connect-src",
       "connect-src 'self' https://chat.kavro.example wss://chat.kavro.example https://voice.kavro.example "
       "wss://voice.kavro.example https://api.spotify.com https://accounts.spotify.com blob: mediastream:;"},
      {hosted, "img-src", "img-src 'self' data: https: blob:;"},
      {hosted, "script-src", "script-src 'self' 'wasm-unsafe-eval';"},
      {hosted, "default-src", "default-src 'self';"},
      {hosted, "frame-src", "frame-src https://www.youtube.com https://www.youtube-nocookie.com;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directive_line(build_content_security_policy(c.services), c.directive), c.expected);
  }
}

TEST(ContentPolicy, HeadElementsAreEscapedAndGoFirstInTheHead) {
  const std::string head =
      page_head_elements("script-src 'self' \"x\" <y>", {"http://a:1", "http://b:2", "http://c:3"});
  EXPECT_NE(head.find("content=\"script-src 'self' &quot;x&quot; &lt;y&gt;\""), std::string::npos) << head;
  EXPECT_NE(head.find("content=\"{&quot;chat&quot;:&quot;http://a:1&quot;,&quot;voice&quot;:&quot;http://b:2&quot;,"
                      "&quot;account&quot;:&quot;http://c:3&quot;}\""),
            std::string::npos)
      << head;

  const std::pair<const char*, const char*> cases[] = {
      {"<!doctype html><html><head><meta charset=\"UTF-8\"></head>",
       "<!doctype html><html><head>X<meta charset=\"UTF-8\"></head>"},
      {"<HTML><HEAD lang=\"en\">\n<title>t</title>", "<HTML><HEAD lang=\"en\">X\n<title>t</title>"},
      {"<html><header>h</header><head></head>", "<html><header>h</header><head>X</head>"},
      {"<p>no head</p>", "X<p>no head</p>"},
      {"", "X"},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(insert_into_head(page, "X"), expected) << page;
}

TEST(BrowserArguments, FoldRepeatedFeatureSwitchesIntoOne) {
  EXPECT_EQ(merge_browser_arguments({kWebviewArguments, WindowConfig{}.browser_arguments}),
            "--disable-gpu --disable-infobars --enable-features=WebContentsForceDark "
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,DesktopShareIndicator,"
            "WebRtcHideLocalIpsWithMdns");
  EXPECT_EQ(merge_browser_arguments({"--a  --disable-features=X,,Y", "--a --disable-features=Y,Z --b"}),
            "--a --b --disable-features=X,Y,Z");
  EXPECT_EQ(merge_browser_arguments({"", "  "}), "");
}

TEST(ContextThread, BuildsOnAnEightMebibyteNamedThread) {
  std::size_t stack = 0;
  char name[16] = {};
  bool on_other_thread = false;
  const pthread_t caller = pthread_self();
  const AppContext context = build_on_context_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    on_other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context(embedded_assets());
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, kContextThreadName);
  EXPECT_TRUE(on_other_thread);
  EXPECT_EQ(context.window.title, "Kavro");
}

TEST(ContextThread, AFailedBuildBecomesOneStartupMessage) {
  try {
    build_on_context_thread([]() -> AppContext { return build_app_context({}); });
    FAIL() << "the build should have failed";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the application context failed during its creation: the asset table has no /index.html");
  }
}

}  // namespace
}  // namespace kavro
