#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "net/static_files.h"

namespace kavro::net {
namespace {

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("kavro-static-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base_ / "web/assets");
    write(base_ / "web/index.html", "<div id=\"app\"></div>");
    write(base_ / "web/assets/index-AbC123.js", "export {}");
    write(base_ / "secret.txt", "outside the web root");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::optional<HttpResponse> get(std::string target) const {
    HttpRequest request{"GET", std::move(target), {}, {}};
    return StaticFiles(base_ / "web").serve(request);
  }

  std::filesystem::path base_;
};

TEST_F(StaticFilesTest, ServesIndexAtRootWithoutLongCaching) {
  const auto response = get("/?invite=abc");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "<div id=\"app\"></div>");
  HttpRequest probe{"GET", "/", response->headers, {}};
  EXPECT_EQ(probe.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(probe.header("cache-control"), "no-cache");
}

TEST_F(StaticFilesTest, HashedAssetsAreCachedForever) {
  const auto response = get("/assets/index-AbC123.js");
  ASSERT_TRUE(response);
  HttpRequest probe{"GET", "/", response->headers, {}};
  EXPECT_EQ(probe.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(probe.header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(StaticFilesTest, NeverLeavesTheRoot) {
  for (const char* target : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
                             "/index.html%00.js", "/%zz", "/%2", "/..%5csecret.txt", "/assets", "/missing.js"}) {
    EXPECT_FALSE(get(target)) << target;
  }
}

TEST_F(StaticFilesTest, OnlyGetAndHead) {
  HttpRequest post{"POST", "/index.html", {}, {}};
  EXPECT_FALSE(StaticFiles(base_ / "web").serve(post));
}

}  // namespace
}  // namespace kavro::net
