#include <gtest/gtest.h>

#include <sstream>

#include "account/user_store.h"
#include "app/admin.h"
#include "chat/feedback/feedback.h"
#include "chat/reports/reports.h"
#include "chat/session/session_service.h"
#include "store/schema/schema.h"
#include "store/sqlite_database.h"
#include "support/temp_dir.h"

namespace kavro::app {
namespace {

class AdminCommandTest : public ::testing::Test {
 protected:
  struct Result {
    int code;
    std::string out;
    std::string err;
  };

  Result admin(std::vector<std::string> args) {
    args.push_back("--data-dir");
    args.push_back(dir_.path().string());
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_admin(views, {}, out, err);
    return {code, out.str(), err.str()};
  }

  store::Database& db() {
    if (!db_)
      db_ = std::make_unique<store::SqliteDatabase>(store::SqliteOptions{.file = store::database_file(dir_.path())},
                                                    store::service_schema());
    return *db_;
  }

  testing::TempDir dir_;
  std::unique_ptr<store::SqliteDatabase> db_;
};

TEST_F(AdminCommandTest, AddsUsersPrintsTokensAndBans) {
  const auto added = admin({"user", "add", "river", "River Song"});
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_TRUE(added.out.ends_with("\n"));
  EXPECT_EQ(added.out.find('\n'), added.out.size() - 1) << "one line: the password";
  EXPECT_GE(added.out.size(), 17u);
  EXPECT_EQ(admin({"user", "add", "pond"}).code, 0);

  account::UserStore users(db());
  EXPECT_FALSE(users.find_by_username("river")->needs_setup());
  EXPECT_TRUE(users.find_by_username("pond")->needs_setup()) << "no display name: picked at first sign-in";

  const auto token = admin({"token", "river"});
  ASSERT_EQ(token.code, 0);
  chat::SessionService sessions(db(), {"kavro-desktop", "http://127.0.0.1:8470/callback"});
  const auto bearer = token.out.substr(0, token.out.size() - 1);
  EXPECT_EQ(sessions.authenticate(bearer)->user_id, users.find_by_username("river")->id);

  EXPECT_EQ(admin({"ban", "river", "Spamming invites"}).code, 0);
  EXPECT_FALSE(sessions.authenticate(bearer));
  EXPECT_EQ(users.find_by_username("river")->ban_reason, "Spamming invites");
  EXPECT_EQ(db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM ban_events")->int64(0); }), 1);
  EXPECT_EQ(admin({"unban", "river"}).code, 0);
  EXPECT_TRUE(sessions.authenticate(bearer));
}

TEST_F(AdminCommandTest, RefusesWhatItCannotDo) {
  EXPECT_EQ(admin({"user", "add", "river"}).code, 0);
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"user", "add", "river"}, 1},
      {{"user", "add", "RIVER"}, 1},
      {{"user", "add", "ab"}, 1},
      {{"user", "add", "amy", "   "}, 1},
      {{"token", "nobody"}, 1},
      {{"ban", "nobody"}, 1},
      {{"unban", "nobody"}, 1},
      {{"frobnicate"}, 2},
      {{"user", "add"}, 2},
      {{"token", "a", "b"}, 2},
      {{"report", "close", "7"}, 1},
      {{"report", "close", "x"}, 1},
      {{"report", "close"}, 2},
      {{"token", "river", "--open"}, 2},
      {{}, 2},
  };
  for (const auto& c : cases) {
    const auto result = admin(c.args);
    EXPECT_EQ(result.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.args);
    EXPECT_FALSE(result.err.empty()) << ::testing::PrintToString(c.args);
  }
}

TEST_F(AdminCommandTest, ListsFeedbackNewestFirstWithItsTextIndented) {
  ASSERT_EQ(admin({"user", "add", "river", "River Song"}).code, 0);
  const auto river = account::UserStore(db()).find_by_username("river")->id;
  chat::Feedback feedback(db());
  ASSERT_EQ(feedback.submit(river, {{"type", "bug"}, {"message", "It crashes\nevery time"}}).status, 200);
  ASSERT_EQ(feedback.submit(river, {{"type", "praise"}, {"message", "Lovely app"}, {"app_version", "1.4.0"}}).status,
            200);
  db_.reset();

  const auto listed = admin({"feedback"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const auto praise = listed.out.find("praise  @river  1.4.0\n    Lovely app\n");
  const auto bug = listed.out.find("bug  @river\n    It crashes\n    every time\n");
  ASSERT_NE(praise, std::string::npos) << listed.out;
  ASSERT_NE(bug, std::string::npos) << listed.out;
  EXPECT_LT(praise, bug);
  const auto newest = admin({"feedback", "1"});
  EXPECT_EQ(newest.out.find("bug"), std::string::npos) << newest.out;
  EXPECT_EQ(admin({"feedback", "none"}).code, 1);
}

TEST_F(AdminCommandTest, ListsReportsQuotedAndClosesThem) {
  ASSERT_EQ(admin({"user", "add", "river"}).code, 0);
  ASSERT_EQ(admin({"user", "add", "pond"}).code, 0);
  account::UserStore users(db());
  const auto river = users.find_by_username("river")->id;
  const auto pond = users.find_by_username("pond")->id;
  chat::Reports reports(db());
  ASSERT_TRUE(reports.submit(
      river, {{"target_type", "profile"}, {"target_id", pond}, {"reason", "spam"}, {"details", "line one\nline two"}}));
  ASSERT_TRUE(reports.submit(pond, {{"target_type", "profile"}, {"target_id", river}, {"reason", "other"}}));

  const auto all = admin({"reports"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("#1 open profile " + std::to_string(pond) + " spam by river"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("  target: \"pond\"\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("  details: \"line one\\nline two\"\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("#2 open profile " + std::to_string(river) + " other by pond"), std::string::npos);

  const auto closed = admin({"report", "close", "1"});
  EXPECT_EQ(closed.code, 0) << closed.err;
  EXPECT_EQ(admin({"report", "close", "1"}).code, 1) << "closed already";
  const auto open = admin({"reports", "--open"});
  EXPECT_EQ(open.out.find("#1 "), std::string::npos) << open.out;
  EXPECT_NE(open.out.find("#2 open"), std::string::npos) << open.out;
  EXPECT_NE(admin({"reports"}).out.find("#1 closed"), std::string::npos);
}

}  // namespace
}  // namespace kavro::app
