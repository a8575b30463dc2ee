#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "net/index_page.h"
#include "net/range.h"
#include "net/static_files.h"

namespace kavro::net {
namespace {

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("kavro-static-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base_ / "web/assets");
    write(base_ / "web/index.html", "<!doctype html><html><head><meta charset=\"UTF-8\"></head><body></body></html>");
    write(base_ / "web/assets/index-AbC123.js", "export {}");
    write(base_ / "web/notify.wav", "0123456789");
    write(base_ / "secret.txt", "outside the web root");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::optional<HttpResponse> get(std::string target, HeaderList headers = {}, std::string method = "GET") const {
    return files_().serve(HttpRequest{std::move(method), std::move(target), std::move(headers), {}, {}});
  }
  StaticFiles files_() const {
    StaticFiles files(base_ / "web");
    files.set_index_head(index_head_);
    files.set_index_headers({{"Content-Security-Policy", "frame-ancestors 'none'"}});
    return files;
  }
  // What goes on the wire: files are sent from the disk, in the range the answer names.
  static std::string body_of(const HttpResponse& response) {
    if (!response.file) return response.body;
    return read_file_bytes(response.file->path, response.file->offset, response.file->length).value_or("<unreadable>");
  }

  std::filesystem::path base_;
  std::string index_head_;
};

TEST_F(StaticFilesTest, ServesIndexAtRootWithoutLongCaching) {
  const auto response = get("/?invite=abc");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->header("cache-control"), "no-cache");
  EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response->header("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(get("/notify.wav")->header("Content-Security-Policy"), "") << "the policy is the page's";
}

TEST_F(StaticFilesTest, HashedAssetsAreCachedForever) {
  const auto response = get("/assets/index-AbC123.js");
  ASSERT_TRUE(response);
  EXPECT_EQ(body_of(*response), "export {}");
  EXPECT_EQ(response->header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(response->header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(StaticFilesTest, SendsTheCompressedFormTheBrowserTakes) {
  write(base_ / "web/assets/app-Z9.js", "the script");
  write(base_ / "web/assets/app-Z9.js.br", "brotli form");
  write(base_ / "web/assets/app-Z9.js.gz", "gzip form");
  write(base_ / "web/index.html.gz", "stale");
  struct Case {
    const char* accept;
    const char* encoding;
    const char* body;
  };
  const Case cases[] = {
      {"gzip, deflate, br", "br", "brotli form"},
      {"gzip", "gzip", "gzip form"},
      {"br;q=0, gzip;q=0.5", "gzip", "gzip form"},
      {"*", "br", "brotli form"},
      {"br;q=0.0, gzip;q=0", "", "the script"},
      {"identity", "", "the script"},
      {"", "", "the script"},
  };
  for (const auto& c : cases) {
    const auto response = get("/assets/app-Z9.js", {{"Accept-Encoding", c.accept}});
    ASSERT_TRUE(response) << c.accept;
    EXPECT_EQ(response->header("Content-Encoding"), c.encoding) << c.accept;
    EXPECT_EQ(body_of(*response), c.body) << c.accept;
    EXPECT_EQ(response->header("Vary"), "Accept-Encoding") << c.accept;
    EXPECT_EQ(response->header("Content-Type"), "text/javascript; charset=utf-8") << c.accept;
    EXPECT_EQ(response->header("Cache-Control"), "public, max-age=31536000, immutable") << c.accept;
  }
  // A part of the file is a part of the file itself.
  const auto part = get("/assets/app-Z9.js", {{"Accept-Encoding", "br"}, {"Range", "bytes=4-9"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->header("Content-Encoding"), "");
  EXPECT_EQ(body_of(*part), "script");
  // The page is written on the way out: never a stored form of it.
  EXPECT_EQ(get("/", {{"Accept-Encoding", "gzip"}})->header("Content-Encoding"), "");
  EXPECT_EQ(get("/assets/index-AbC123.js", {{"Accept-Encoding", "br"}})->header("Vary"), "") << "no other form";
}

TEST_F(StaticFilesTest, IndexCarriesTheServicesOfThisProcess) {
  index_head_ = services_meta_tag({"http://127.0.0.1:41000", "http://127.0.0.1:41001", "http://[::1]:41002/a'b&c", ""});
  for (const auto* target : {"/", "/index.html"}) {
    const auto response = get(target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body,
              "<!doctype html><html><head><meta charset=\"UTF-8\">"
              "<meta name=\"kavro-services\" content=\"{&quot;chat&quot;:&quot;http://127.0.0.1:41000&quot;,"
              "&quot;voice&quot;:&quot;http://127.0.0.1:41001&quot;,"
              "&quot;account&quot;:&quot;http://[::1]:41002/a&#39;b&amp;c&quot;,"
              "&quot;public&quot;:&quot;http://127.0.0.1:41000&quot;}\">"
              "</head><body></body></html>")
        << target << ": links name the chat listener while no public address is set";
  }
  EXPECT_NE(services_meta_tag({"http://127.0.0.1:41000", "", "", "https://chat.example"})
                .find("&quot;public&quot;:&quot;https://chat.example&quot;"),
            std::string::npos);
  EXPECT_EQ(insert_into_head("<p>no head</p>", "<m>"), "<m><p>no head</p>");
  EXPECT_EQ(body_of(*get("/assets/index-AbC123.js")), "export {}") << "only the index changes";
}

// The policy the chat service sends with the page: the desktop host's, and no framing at all.
TEST(ContentSecurityPolicy, AllowsTheListenersAndTheEmbedsOnlyAndNoFraming) {
  const auto policy =
      content_security_policy({"http://127.0.0.1:8470", "http://127.0.0.1:8471", "http://[::1]:8472/", ""});
  const auto directive = [&](std::string_view name) -> std::string {
    const auto at = policy.find(std::string(name) + " ");
    if (at == std::string::npos) return {};
    return policy.substr(at, policy.find(';', at) - at);
  };
  EXPECT_EQ(directive("frame-ancestors"), "frame-ancestors 'none'");
  EXPECT_EQ(directive("frame-src"), "frame-src https://www.youtube.com https://www.youtube-nocookie.com");
  EXPECT_EQ(directive("default-src"), "default-src 'self'");
  EXPECT_EQ(directive("script-src"), "script-src 'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(
      directive("connect-src"),
      "connect-src 'self' http://127.0.0.1:8470 ws://127.0.0.1:8470 http://127.0.0.1:8471 ws://127.0.0.1:8471 "
      "http://[::1]:8472 ws://[::1]:8472 https://api.spotify.com https://accounts.spotify.com blob: mediastream:");
  EXPECT_EQ(directive("img-src"), "img-src 'self' data: https: blob: http://127.0.0.1:8470");
  const auto hosted =
      content_security_policy({"https://chat.example", "https://voice.example", "https://chat.example", ""});
  EXPECT_NE(hosted.find("; img-src 'self' data: https: blob:; "), std::string::npos)
      << "over https the stored files need no origin of their own: " << hosted;
  EXPECT_NE(hosted.find("connect-src 'self' https://chat.example wss://chat.example https://voice.example "
                        "wss://voice.example https:"),
            std::string::npos)
      << hosted;
}

TEST_F(StaticFilesTest, AnswersRangeRequests) {
  const struct {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, R"({"error":"Range not satisfiable"})", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    const auto response = get("/notify.wav", c.range.empty() ? HeaderList{} : HeaderList{{"Range", c.range}});
    ASSERT_TRUE(response) << c.range;
    EXPECT_EQ(response->status, c.status) << c.range;
    EXPECT_EQ(body_of(*response), c.body) << c.range;
    EXPECT_EQ(response->header("Content-Range"), c.content_range) << c.range;
  }
  EXPECT_EQ(get("/notify.wav")->header("Accept-Ranges"), "bytes");
  const auto head = get("/notify.wav", {{"Range", "bytes=0-3"}}, "HEAD");
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->file->length, 4u) << "HEAD sends the length of the range only";
}

TEST_F(StaticFilesTest, NeverLeavesTheRoot) {
  for (const char* target :
       {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
        "/index.html%00.js", "/%zz", "/%2", "/..%5csecret.txt", "/assets", "/missing.js"}) {
    EXPECT_FALSE(get(target)) << target;
  }
}

TEST_F(StaticFilesTest, OnlyGetAndHead) { EXPECT_FALSE(get("/index.html", {}, "POST")); }

}  // namespace
}  // namespace kavro::net
