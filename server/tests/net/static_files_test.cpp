#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "net/index_page.h"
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
    return files;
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
}

TEST_F(StaticFilesTest, HashedAssetsAreCachedForever) {
  const auto response = get("/assets/index-AbC123.js");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "export {}");
  EXPECT_EQ(response->header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(response->header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(StaticFilesTest, IndexCarriesTheServicesOfThisProcess) {
  index_head_ = services_meta_tag({"http://127.0.0.1:41000", "http://127.0.0.1:41001", "http://[::1]:41002/a'b&c"});
  for (const auto* target : {"/", "/index.html"}) {
    const auto response = get(target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body,
              "<!doctype html><html><head><meta charset=\"UTF-8\">"
              "<meta name=\"kavro-services\" content=\"{&quot;chat&quot;:&quot;http://127.0.0.1:41000&quot;,"
              "&quot;voice&quot;:&quot;http://127.0.0.1:41001&quot;,"
              "&quot;account&quot;:&quot;http://[::1]:41002/a&#39;b&amp;c&quot;}\">"
              "</head><body></body></html>")
        << target;
  }
  EXPECT_EQ(insert_into_head("<p>no head</p>", "<m>"), "<m><p>no head</p>");
  EXPECT_EQ(get("/assets/index-AbC123.js")->body, "export {}") << "only the index changes";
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
    EXPECT_EQ(response->body, c.body) << c.range;
    EXPECT_EQ(response->header("Content-Range"), c.content_range) << c.range;
  }
  EXPECT_EQ(get("/notify.wav")->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(get("/notify.wav", {{"Range", "bytes=0-3"}}, "HEAD")->body.size(), 4u) << "HEAD sends the length only";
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
