#include <optional>
#include <string>

#include "chat/media/media_files.h"
#include "chat/messages/messages.h"
#include "media_fixtures.h"
#include "net/range.h"
#include "net/router.h"
#include "realtime/namespace.h"
#include "service/request_binding.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::binary;
using testing::png_bytes;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef-test-key";

class MediaFilesTest : public testing::MediaFixture {
 protected:
  MediaFilesTest() {
    router_.set_authenticator([this](std::string_view token) -> std::optional<net::Session> {
      if (token == "alice-session") return net::Session{alice_, "", {}};
      if (token == "bob-session") return net::Session{bob_, "", {}};
      if (token == "carol-session") return net::Session{carol_, "", {}};
      return std::nullopt;
    });
    bind_media(db_.db(), chat_, router_, workers_, {folder(), kKey, MediaLimits{}}, clock_.clock());
  }

  net::HttpResponse get(std::string target, net::HeaderList headers = {}, std::string method = "GET") {
    net::HttpRequest request{std::move(method), std::move(target), std::move(headers), "", "127.0.0.1"};
    auto response = router_.dispatch(request);
    EXPECT_TRUE(response.has_value());
    return response.value_or(net::HttpResponse{});
  }
  // What goes on the wire: a stored file is sent from the disk, in the range the answer names.
  static std::string body_of(const net::HttpResponse& response) {
    if (!response.file) return response.body;
    return net::read_file_bytes(response.file->path, response.file->offset, response.file->length).value_or("?");
  }
  std::string token_of(const char* session) {
    const auto response = get("/api/media/token", {{"Authorization", std::string("Bearer ") + session}});
    EXPECT_EQ(response.status, 200);
    return json::parse(response.body).at("token").get<std::string>();
  }
  static std::string media_target(std::int64_t id, const std::string& token) {
    return "/api/media/" + std::to_string(id) + "?token=" + token;
  }
  std::int64_t upload(std::int64_t caller, const std::string& bytes, const char* name) {
    return answer(finish(service_, caller, {{"data", binary(bytes)}, {"originalName", name}}))
        .at("mediaId")
        .get<std::int64_t>();
  }

  realtime::Namespace chat_{"/", loop_};
  net::Router router_;
  // Same folder and key as the bound one: uploads made here are served there.
  MediaFiles service_{db_.db(), {folder(), kKey, MediaLimits{}}, loop_, workers_, clock_.clock()};
  std::string bytes_ = png_bytes("0123456789");
};

TEST_F(MediaFilesTest, ServesTheUploadersFileWithSafeHeaders) {
  EXPECT_EQ(get("/api/media/token").status, 401);  // bearer only
  const auto id = upload(alice_, bytes_, "a\"b;\r\nc\xC3\xA9.png");
  const auto response = get(media_target(id, token_of("alice-session")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_of(response), bytes_);
  EXPECT_EQ(response.header("Content-Type"), "image/png");
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
  // Control characters were dropped at upload; quotes and the rest cannot leave the header value.
  EXPECT_EQ(response.header("Content-Disposition"),
            "inline; filename=\"a_b;c__.png\"; filename*=UTF-8''a%22b%3Bc%C3%A9.png");
}

TEST_F(MediaFilesTest, RefusesBadForeignAndExpiredTokens) {
  const auto id = upload(alice_, bytes_, "a.png");
  const auto alice = token_of("alice-session");
  const auto bob = token_of("bob-session");
  // A token names its user; putting another user's id in front breaks the signature.
  const auto forged = std::to_string(bob_) + alice.substr(alice.find('.'));
  MediaFiles other_key{db_.db(), {folder(), std::string(40, 'k'), MediaLimits{}}, loop_, workers_, clock_.clock()};
  const std::pair<const char*, std::string> cases[] = {
      {"no token", "/api/media/" + std::to_string(id)},
      {"empty token", media_target(id, "")},
      {"garbage", media_target(id, "not-a-token")},
      {"forged user", media_target(id, forged)},
      {"signed with another key", media_target(id, json::parse(other_key.token(alice_).body).at("token"))},
  };
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get(target).status, 401);
  }
  // Bob's own valid token does not open Alice's unattached file, and says nothing about it.
  EXPECT_EQ(get(media_target(id, bob)).status, 404);
  EXPECT_EQ(get(media_target(9999, bob)).status, 404);
  EXPECT_EQ(get(media_target(id, alice)).status, 200);

  // Tokens last five minutes.
  clock_.advance(MediaTokens::kLifetimeMs - 1);
  EXPECT_EQ(get(media_target(id, alice)).status, 200);
  clock_.advance(1);
  EXPECT_EQ(get(media_target(id, alice)).status, 401);

  // A banned user's token stops working at once.
  const auto fresh = token_of("alice-session");
  db_.db().write([&](store::Transaction& tx) { tx.exec("UPDATE users SET banned = 1 WHERE id = ?", {alice_}); });
  EXPECT_EQ(get(media_target(id, fresh)).status, 401);
}

// The attack: a media address handed to the system browser (a new window, a download) carried a
// token that opened every file of its user. A link that leaves the app asks for a token of that
// one file.
TEST_F(MediaFilesTest, ALinkTokenOpensItsOneFileOnly) {
  const auto first = upload(alice_, bytes_, "a.png");
  const auto second = upload(alice_, bytes_, "b.png");
  const auto link_token = [&](std::int64_t id, const char* session) {
    return get("/api/media/" + std::to_string(id) + "/link", {{"Authorization", std::string("Bearer ") + session}});
  };
  const auto answer = link_token(first, "alice-session");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  const auto token = json::parse(answer.body).at("token").get<std::string>();
  EXPECT_EQ(get(media_target(first, token)).status, 200);
  EXPECT_EQ(get(media_target(second, token)).status, 401);
  // Moving the token to the other file breaks its signature.
  auto moved = token;
  const auto id_at = moved.rfind('.', moved.rfind('.') - 1) + 1;
  moved.replace(id_at, moved.rfind('.') - id_at, std::to_string(second));
  EXPECT_EQ(get(media_target(second, moved)).status, 401);

  EXPECT_EQ(link_token(first, "bob-session").status, 404) << "only for a file the caller may see";
  EXPECT_EQ(link_token(9999, "alice-session").status, 404);
  EXPECT_EQ(get("/api/media/" + std::to_string(first) + "/link").status, 401) << "bearer only";
  clock_.advance(MediaTokens::kLifetimeMs);
  EXPECT_EQ(get(media_target(first, token)).status, 401) << "as short-lived as the others";
}

TEST_F(MediaFilesTest, AnAttachmentIsServedToTheConversationOnly) {
  const auto id = upload(alice_, bytes_, "a.png");
  Messages messages{db_.db(), clock_.clock()};
  answer(messages.send(alice_, ChatKind::direct, {{"recipientId", bob_}, {"content", ""}, {"mediaIds", {id}}}));
  EXPECT_EQ(get(media_target(id, token_of("bob-session"))).status, 200);
  EXPECT_EQ(get(media_target(id, token_of("carol-session"))).status, 404);
}

TEST_F(MediaFilesTest, AnswersRangeRequests) {
  const auto id = upload(alice_, bytes_, "a.png");
  const auto target = media_target(id, token_of("alice-session"));
  const auto size = std::to_string(bytes_.size());
  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, bytes_.substr(2, 4), "bytes 2-5/" + size},
      {"bytes=-3", 206, bytes_.substr(bytes_.size() - 3),
       "bytes " + std::to_string(bytes_.size() - 3) + "-" + std::to_string(bytes_.size() - 1) + "/" + size},
      {"bytes=4-", 206, bytes_.substr(4), "bytes 4-" + std::to_string(bytes_.size() - 1) + "/" + size},
      {"bytes=3-1000", 206, bytes_.substr(3), "bytes 3-" + std::to_string(bytes_.size() - 1) + "/" + size},
      {"bytes=1000-", 416, "", "bytes */" + size},
      {"items=0-1", 200, bytes_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto response = get(target, {{"Range", c.range}});
    EXPECT_EQ(response.status, c.status);
    if (c.status != 416) {
      EXPECT_EQ(body_of(response), c.body);
    }
    EXPECT_EQ(response.header("Content-Range"), c.content_range);
  }
  // HEAD tells the length from the file's size; nothing is read.
  const auto head = get(target, {{"Range", "bytes=0-3"}}, "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.file->length, 4u);
}

}  // namespace
}  // namespace kavro::chat
