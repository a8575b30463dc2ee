#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/notes/notes.h"
#include "net/json_text.h"
#include "support/manual_clock.h"
#include "support/test_database.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class NotesTest : public ::testing::Test {
 protected:
  std::int64_t add_user(const char* name) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec("INSERT INTO users (username, display_name, password_hash, created_at) VALUES (?, ?, 'x', 0)",
                {name, name})
          .last_insert_id;
    });
  }
  std::int64_t add_media(std::int64_t uploader, const char* type) {
    return db_.db().write([&](store::Transaction& tx) {
      return tx
          .exec(
              "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
              " VALUES (?, ?, 1, 'f', ?, 0)",
              {uploader, type, "stored-" + std::to_string(++media_count_)})
          .last_insert_id;
    });
  }
  static json body(const net::HttpResponse& response) { return *net::parse_json(response.body); }
  json created(std::int64_t owner, json note) {
    const auto response = notes_.create(owner, std::move(note));
    EXPECT_EQ(response.status, 200) << response.body;
    return body(response).at("note");
  }
  json listed(std::int64_t owner) { return body(notes_.list(owner)).at("notes"); }

  testing::TestDatabase db_;
  testing::ManualClock clock_;
  Notes notes_{db_.db(), clock_.clock()};
  int media_count_ = 0;
  std::int64_t ada_ = add_user("ada");
  std::int64_t bob_ = add_user("bob");
};

TEST_F(NotesTest, OwnerCreatesEditsAndDeletesNotesNewestFirst) {
  const auto first = created(ada_, {{"title", "Groceries"}, {"content", "milk\neggs"}});
  EXPECT_EQ(
      first,
      json({{"id", first["id"]}, {"title", "Groceries"}, {"content", "milk\neggs"}, {"image_media_id", nullptr}}));
  const auto second = created(ada_, {{"title", ""}, {"content", ""}});
  const auto edited = notes_.update(ada_, first["id"], {{"title", "Shop"}, {"content", "milk"}});
  ASSERT_EQ(edited.status, 200);
  EXPECT_EQ(body(edited).at("note").at("title"), "Shop");

  const auto list = listed(ada_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second["id"]) << "the newest first: the client puts a new note on top";
  EXPECT_EQ(list[1]["content"], "milk");

  EXPECT_EQ(notes_.remove(ada_, first["id"]).status, 200);
  EXPECT_EQ(listed(ada_).size(), 1u);
  EXPECT_EQ(notes_.remove(ada_, first["id"]).status, 404);
}

TEST_F(NotesTest, NobodyButTheOwnerSeesOrChangesANote) {
  const auto note = created(ada_, {{"title", "Secret"}, {"content", "the plan"}});
  const std::int64_t id = note["id"];
  EXPECT_EQ(listed(bob_), json::array());
  EXPECT_EQ(notes_.update(bob_, id, {{"title", "mine now"}, {"content", ""}}).status, 404);
  EXPECT_EQ(notes_.set_image(bob_, id, {{"imageMediaId", nullptr}}).status, 404);
  EXPECT_EQ(notes_.remove(bob_, id).status, 404);
  EXPECT_EQ(listed(ada_), json::array({note})) << "untouched by the other user";
}

TEST_F(NotesTest, ThePictureMustBeTheOwnersOwnImage) {
  const std::int64_t id = created(ada_, {{"title", "Trip"}})["id"];
  const auto own = add_media(ada_, "image/png");
  const auto foreign = add_media(bob_, "image/png");
  const auto video = add_media(ada_, "video/mp4");
  for (const auto& [name, media] : {std::pair{"someone else's", foreign}, {"a video", video}, {"unknown", 999'999}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(notes_.set_image(ada_, id, {{"imageMediaId", media}}).status, 400);
  }
  for (const auto& refused : {json::object(), json({{"imageMediaId", "7"}}), json({{"imageMediaId", -1}})})
    EXPECT_EQ(notes_.set_image(ada_, id, refused).status, 400) << refused.dump();

  const auto set = notes_.set_image(ada_, id, {{"imageMediaId", own}});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(body(set).at("note").at("image_media_id"), own);
  EXPECT_EQ(listed(ada_)[0]["title"], "Trip") << "the answer and the list carry the whole note";
  const auto cleared = notes_.set_image(ada_, id, {{"imageMediaId", nullptr}});
  EXPECT_EQ(body(cleared).at("note").at("image_media_id"), nullptr);
}

TEST_F(NotesTest, TitleAndContentKeepTheirLimits) {
  const std::int64_t id = created(ada_, {{"title", "x"}})["id"];
  const std::string title_200(200, 't');
  const std::string content_max(Notes::kContentMaxUnits, 'c');
  EXPECT_EQ(notes_.update(ada_, id, {{"title", title_200}, {"content", content_max}}).status, 200);
  EXPECT_EQ(notes_.update(ada_, id, {{"content", "tabs\tand\r\nlines"}}).status, 200);

  const std::pair<const char*, json> refused[] = {
      {"title of 201", {{"title", std::string(201, 't')}}},
      {"content over the limit", {{"content", content_max + "c"}}},
      {"title over several lines", {{"title", "a\nb"}}},
      {"content with NUL", {{"content", std::string("a\0b", 3)}}},
      {"title a number", {{"title", 5}}},
      {"not an object", json("note")},
  };
  for (const auto& [name, payload] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(notes_.update(ada_, id, payload).status, 400);
    EXPECT_EQ(notes_.create(ada_, payload).status, 400);
  }
  EXPECT_EQ(listed(ada_).size(), 1u) << "nothing refused was stored";
  EXPECT_EQ(listed(ada_)[0]["content"], "tabs\tand\r\nlines");
}

TEST_F(NotesTest, AnUpdateKeepsWhatItLeavesOut) {
  const std::int64_t id = created(ada_, {{"title", "Plan"}, {"content", "step one"}})["id"];
  struct Case {
    const char* name;
    json body;
    std::string title;
    std::string content;
  } const cases[] = {
      {"nothing sent", json::object(), "Plan", "step one"},
      {"the title only", {{"title", "Roadmap"}}, "Roadmap", "step one"},
      {"the content only", {{"content", "step two"}}, "Roadmap", "step two"},
      {"a null title", {{"title", nullptr}, {"content", ""}}, "Roadmap", ""},
      {"both", {{"title", ""}, {"content", "fresh"}}, "", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answered = notes_.update(ada_, id, c.body);
    ASSERT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(body(answered).at("note").at("title"), c.title);
    EXPECT_EQ(body(answered).at("note").at("content"), c.content);
    EXPECT_EQ(listed(ada_)[0], body(answered).at("note")) << "stored as answered";
  }
}

TEST_F(NotesTest, WritesAreLimitedPerUser) {
  for (int i = 0; i < Notes::kCreateLimit.count; ++i)
    created(ada_, {{"title", "n"}, {"content", std::string(10, 'c')}});
  const auto refused = notes_.create(ada_, {{"title", "one too many"}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_FALSE(refused.header("Retry-After").empty());
  EXPECT_EQ(listed(ada_).size(), static_cast<std::size_t>(Notes::kCreateLimit.count)) << "nothing refused was stored";
  created(bob_, {{"title", "his own"}});

  const std::int64_t id = listed(ada_)[0]["id"];
  for (int i = 0; i < Notes::kChangeLimit.count; ++i) {
    ASSERT_EQ(notes_.update(ada_, id, {{"content", "draft " + std::to_string(i)}}).status, 200);
  }
  EXPECT_EQ(notes_.update(ada_, id, {{"content", "late"}}).status, 429);
  EXPECT_EQ(notes_.set_image(ada_, id, {{"imageMediaId", nullptr}}).status, 429);
  EXPECT_EQ(notes_.remove(ada_, id).status, 429);
  EXPECT_EQ(listed(ada_)[0]["content"], "draft " + std::to_string(Notes::kChangeLimit.count - 1));

  clock_.advance(60'000);
  EXPECT_EQ(notes_.create(ada_, {{"title", "a minute on"}}).status, 200);
  EXPECT_EQ(notes_.update(ada_, id, {{"content", "a minute on"}}).status, 200);
}

}  // namespace
}  // namespace kavro::chat
