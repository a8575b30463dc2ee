#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/gifs/gif_favorites.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/outcomes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::refusal;

json gif(const std::string& id, const std::string& title = "") {
  return {{"id", id},
          {"title", title},
          {"url", "https://media.example/" + id + ".gif"},
          {"preview", "https://media.example/" + id + "-s.gif"},
          {"pageUrl", "https://gifs.example/" + id}};
}

class GifFavoritesTest : public ::testing::Test {
 protected:
  json ids(std::int64_t user) {
    const auto listed = answer(favorites_.list(user, json::object()));
    json out = json::array();
    for (const auto& item : listed.at("favorites")) out.push_back(item.at("id"));
    return out;
  }

  testing::ChatWorld world_;
  testing::ManualClock clock_;
  GifFavorites favorites_{world_.db(), clock_.clock()};
  std::int64_t a_ = world_.user("alice");
  std::int64_t b_ = world_.user("bob");
};

TEST_F(GifFavoritesTest, KeepsEachUsersOwnNewestFirstWithoutDuplicates) {
  auto sized = gif("one", "Wave");
  sized["width"] = 480;
  sized["height"] = 270;
  EXPECT_EQ(answer(favorites_.add(a_, sized)), json({{"success", true}}));
  clock_.advance(1);
  EXPECT_EQ(answer(favorites_.add(a_, gif("two"))), json({{"success", true}}));
  // The same id again is kept once, where it was, whatever else it says.
  EXPECT_EQ(answer(favorites_.add(a_, gif("one", "changed"))), json({{"success", true}}));
  EXPECT_EQ(answer(favorites_.add(b_, gif("three"))), json({{"success", true}}));

  const auto listed = answer(favorites_.list(a_, json::object())).at("favorites");
  EXPECT_EQ(listed, json::array({gif("two"), sized}));
  EXPECT_EQ(ids(b_), json::array({"three"}));

  // Only one's own favourite goes; an id not kept is no failure.
  EXPECT_EQ(answer(favorites_.remove(b_, "one")), json({{"success", true}}));
  EXPECT_EQ(ids(a_), json::array({"two", "one"}));
  EXPECT_EQ(answer(favorites_.remove(a_, "one")), json({{"success", true}}));
  EXPECT_EQ(ids(a_), json::array({"two"}));
}

TEST_F(GifFavoritesTest, RefusesItemsThatAreNoGifOfTheWeb) {
  const auto with = [](const char* field, json value) {
    auto item = gif("x");
    item[field] = std::move(value);
    return item;
  };
  auto no_url = gif("x");
  no_url.erase("url");
  const std::pair<const char*, json> refused[] = {
      {"not an object", "x"},
      {"numeric id", with("id", 5)},
      {"empty id", with("id", "")},
      {"long id", with("id", std::string(257, 'i'))},
      {"no url", no_url},
      {"script url", with("url", "javascript:alert(1)")},
      {"file url", with("preview", "file:///etc/passwd")},
      {"url with a space", with("pageUrl", "https://a b")},
      {"url that ends a quoted attribute", with("url", "https://a.example/\"onerror=x")},
      {"url with an angle bracket", with("preview", "https://a.example/<b>")},
      {"url with a backslash", with("pageUrl", "https://a.example\\evil")},
      {"url of a scheme alone", with("url", "https://")},
      {"url without a host", with("url", "https:///x.gif")},
      {"url of an unclosed address literal", with("preview", "https://[::1/x.gif")},
      {"url with a port of letters", with("pageUrl", "https://a.example:http/x")},
      {"long url", with("url", "https://x/" + std::string(2048, 'u'))},
      {"long title", with("title", std::string(201, 't'))},
      {"title with a line break", with("title", "a\nb")},
      {"width as text", with("width", "480")},
      {"negative height", with("height", -1)},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(favorites_.add(a_, payload)).error.empty());
  }
  EXPECT_FALSE(refusal(favorites_.remove(a_, json::object())).error.empty());
  EXPECT_FALSE(refusal(favorites_.remove(a_, 5)).error.empty());
  EXPECT_EQ(ids(a_), json::array());
}

TEST_F(GifFavoritesTest, StopsAtTheLimitPerUser) {
  for (int i = 0; i < GifFavorites::kMaxPerUser; ++i) answer(favorites_.add(a_, gif("g" + std::to_string(i))));
  EXPECT_FALSE(refusal(favorites_.add(a_, gif("over"))).error.empty());
  // One already kept is still answered as kept.
  EXPECT_EQ(answer(favorites_.add(a_, gif("g0"))), json({{"success", true}}));
  EXPECT_EQ(answer(favorites_.add(b_, gif("over"))), json({{"success", true}}));
}

}  // namespace
}  // namespace kavro::chat
