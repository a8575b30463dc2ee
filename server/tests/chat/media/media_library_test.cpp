#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <tuple>
#include <variant>

#include "chat/media/media_access.h"
#include "chat/media/media_library.h"
#include "chat/messages/messages.h"
#include "media_fixtures.h"
#include "realtime/base64.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::answer;
using testing::binary;
using testing::png_bytes;
using testing::refusal;

class MediaLibraryTest : public testing::MediaFixture {
 protected:
  std::int64_t upload(std::int64_t caller, const std::string& bytes, const char* name = "cat.png") {
    return answer(
               finish(*library_, caller, {{"data", binary(bytes)}, {"mimeType", "image/png"}, {"originalName", name}}))
        .at("mediaId")
        .get<std::int64_t>();
  }
  std::int64_t media_rows() {
    return db_.db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM media")->int64(0); });
  }
  std::int64_t message_rows() {
    return db_.db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM messages")->int64(0); });
  }
  std::size_t stored_files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder()), {}));
  }
  Outcome send(std::int64_t from, std::int64_t to, json media, const char* content = "look") {
    return messages_.send(from, ChatKind::direct,
                          {{"recipientId", to}, {"content", content}, {"replyToId", nullptr}, {"mediaIds", media}});
  }

  std::shared_ptr<MediaLibrary> library_ = std::make_shared<MediaLibrary>(
      db_.db(), folder(), loop_, workers_, clock_.clock(), MediaLimits{1024, 4, 60'000, 4096});
  Messages messages_{db_.db(), clock_.clock()};
};

TEST_F(MediaLibraryTest, StoresTheBytesUnderAGeneratedNameTypedByContent) {
  const auto bytes = png_bytes();
  // The claimed type and a path-like name change nothing.
  const auto stored =
      answer(finish(*library_, alice_,
                    {{"data", binary(bytes)}, {"mimeType", "text/html"}, {"originalName", "../../etc/evil\x01.html"}}));
  EXPECT_EQ(stored.at("mimeType"), "image/png");
  EXPECT_EQ(stored.at("sizeBytes"), bytes.size());
  EXPECT_EQ(stored.at("originalName"), "evil.html");
  const auto filename = stored.at("filename").get<std::string>();
  // 128 random bits in URL-safe base64, then the extension of the detected type.
  EXPECT_EQ(filename.size(), 26u) << filename;
  EXPECT_TRUE(filename.ends_with(".png")) << filename;
  EXPECT_EQ(filename.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"), 22u)
      << filename;
  std::ifstream in(folder() / filename, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(stored_files(), 1u);

  // Base64 text is taken too, and each upload gets its own file.
  const auto again = answer(finish(*library_, alice_, {{"base64", realtime::base64_encode(bytes)}}));
  EXPECT_EQ(again.at("mimeType"), "image/png");
  EXPECT_EQ(again.at("originalName"), "media.png");
  EXPECT_NE(again.at("filename"), stored.at("filename"));
  EXPECT_EQ(stored_files(), 2u);
}

TEST_F(MediaLibraryTest, RefusesWhatIsNotAnAcceptedFile) {
  const std::pair<const char*, json> cases[] = {
      {"not an object", json("x")},
      {"no bytes", {{"mimeType", "image/png"}}},
      {"html sent as a picture",
       {{"data", binary("<html><script>alert(1)</script></html>")}, {"mimeType", "image/png"}}},
      {"svg sent as a picture", {{"data", binary("<svg onload=alert(1)>")}, {"mimeType", "image/svg+xml"}}},
      {"empty file", {{"data", binary("")}}},
      {"one byte over the limit", {{"data", binary(png_bytes(std::string(1025 - png_bytes("").size(), 'x')))}}},
      {"base64 over the limit", {{"base64", realtime::base64_encode(png_bytes(std::string(2000, 'x')))}}},
      {"base64 malformed", {{"base64", "iVBOR$$"}}},
      {"base64 of html", {{"base64", realtime::base64_encode("<!DOCTYPE html>")}}},
      {"server id not an id", {{"data", binary(png_bytes())}, {"serverId", "7"}}},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refusal(finish(*library_, alice_, payload)).error.empty());
  }
  EXPECT_EQ(media_rows(), 0);
  EXPECT_EQ(stored_files(), 0u);
  // Exactly at the limit is fine.
  EXPECT_GT(upload(alice_, png_bytes(std::string(1024 - png_bytes("").size(), 'x'))), 0);
}

TEST_F(MediaLibraryTest, LimitsHowFastAUserUploads) {
  for (int i = 0; i < 4; ++i) upload(alice_, png_bytes());
  const auto limited = refusal(finish(*library_, alice_, {{"data", binary(png_bytes())}}));
  EXPECT_EQ(limited.code, "rate_limit");
  EXPECT_GT(limited.retry_after_ms.value_or(0), 0);
  upload(bob_, png_bytes());  // per user
  clock_.advance(60'000);
  upload(alice_, png_bytes());
}

// The attack: four sockets of one account each sent 200 MB that was no picture, and the service
// held it all before it looked at the type. An upload is judged by its first bytes and its size
// before the rest is read, and what one account's uploads hold in memory at once (arriving, or on
// their way to the disk) is at most one file of the largest size.
TEST_F(MediaLibraryTest, AnUploadIsJudgedOnItsFirstBytesAndAnAccountsBytesInFlightAreBounded) {
  const auto head = [](const std::string& bytes) {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };
  const auto refused = [&](std::int64_t caller, const std::string& bytes, std::uint64_t size) {
    auto admitted = library_->admit(caller, head(bytes), size);
    return std::holds_alternative<std::string>(admitted) ? std::get<std::string>(admitted) : std::string();
  };
  const auto picture = png_bytes(std::string(100, 'x'));
  const std::tuple<const char*, std::string, std::uint64_t> cases[] = {
      {"a document", "%PDF-1.7 " + std::string(100, 'x'), 600},
      {"a page", "<!DOCTYPE html><script>", 600},
      {"a picture larger than a file may be", picture, 1025},
  };
  for (const auto& [name, bytes, size] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(refused(alice_, bytes, size).empty());
  }
  EXPECT_EQ(library_->in_flight(alice_), 0u) << "nothing refused is counted";

  auto first = library_->admit(alice_, head(picture), 600);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const void>>(first));
  EXPECT_EQ(library_->in_flight(alice_), 600u);
  EXPECT_EQ(refused(alice_, picture, 600), "Another upload of yours is still on its way. Try again once it is done.");
  EXPECT_TRUE(refused(bob_, picture, 600).empty()) << "each account has its own share";
  {
    auto rest = library_->admit(alice_, head(picture), 424);
    EXPECT_EQ(library_->in_flight(alice_), 1024u) << "up to the share exactly";
  }
  EXPECT_EQ(library_->in_flight(alice_), 600u) << "a hold that goes gives its bytes back";

  // Handed on to its upload, the bytes count until they are written.
  std::optional<Outcome> outcome;
  library_->upload(alice_, {{"data", binary(picture)}}, [&](Outcome o) { outcome = std::move(o); });
  EXPECT_EQ(library_->in_flight(alice_), 600u + picture.size());
  first = std::shared_ptr<const void>();
  EXPECT_EQ(library_->in_flight(alice_), picture.size());
  loop_.run_until([&] { return outcome.has_value(); });
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(library_->in_flight(alice_), 0u);
}

// The attack: one account fills the disk with uploads. Each user has a quota, counted over what is
// stored and what is still being written, with a clear refusal when it is reached.
TEST_F(MediaLibraryTest, EachUserHasAStorageQuota) {
  auto library = std::make_shared<MediaLibrary>(db_.db(), folder(), loop_, workers_, clock_.clock(),
                                                MediaLimits{600'000, 100, 60'000, 1'048'576});
  const auto file = png_bytes(std::string(400'000, 'x'));
  EXPECT_TRUE(finish(*library, alice_, {{"data", binary(file)}}));
  // Two at once: the second would pass the quota only if the first were not counted yet.
  std::vector<Outcome> outcomes;
  library->upload(alice_, {{"data", binary(file)}}, [&](Outcome o) { outcomes.push_back(std::move(o)); });
  library->upload(alice_, {{"data", binary(file)}}, [&](Outcome o) { outcomes.push_back(std::move(o)); });
  loop_.run_until([&] { return outcomes.size() == 2; });
  ASSERT_EQ(outcomes.size(), 2u);
  const auto& refused = outcomes[0] ? outcomes[1] : outcomes[0];
  EXPECT_EQ(refusal(refused).error, "Your uploads have reached your storage limit (1 MB).");
  EXPECT_NE(bool(outcomes[0]), bool(outcomes[1])) << "one of the two is stored";
  EXPECT_EQ(stored_files(), 2u);
  // Per user.
  EXPECT_TRUE(finish(*library, bob_, {{"data", binary(file)}}));
}

// Base64 text is decoded piece by piece as it is written; a flaw past the first piece still
// stores nothing.
TEST_F(MediaLibraryTest, LongBase64IsWrittenInPiecesAndAFlawAnywhereStoresNothing) {
  auto library = std::make_shared<MediaLibrary>(db_.db(), folder(), loop_, workers_, clock_.clock(),
                                                MediaLimits{2'000'000, 100, 60'000, 10'000'000});
  std::string bytes = png_bytes();
  for (int i = 0; bytes.size() < 1'000'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const auto stored = answer(finish(*library, alice_, {{"base64", realtime::base64_encode(bytes)}}));
  std::ifstream in(folder() / stored.at("filename").get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

  auto flawed = realtime::base64_encode(bytes);
  flawed[flawed.size() - 100] = '$';
  EXPECT_EQ(refusal(finish(*library, alice_, {{"base64", flawed}})).error, "The file could not be stored. Try again.");
  EXPECT_EQ(stored_files(), 1u) << "no partial file is left";
  EXPECT_EQ(media_rows(), 1);
}

TEST_F(MediaLibraryTest, DirectMessagesCarryOnlyTheSendersOwnFreeUploads) {
  const auto mine = upload(alice_, png_bytes(), "one.png");
  const auto video = upload(alice_, testing::mp4_bytes(), "two.mp4");
  const auto bobs = upload(bob_, png_bytes());

  const auto refused = [&](json ids) { return refusal(send(alice_, bob_, std::move(ids))).error; };
  EXPECT_FALSE(refused({bobs}).empty());                                     // another user's upload
  EXPECT_FALSE(refused({mine, bobs}).empty());                               // one of them another's
  EXPECT_FALSE(refused({9999}).empty());                                     // no such upload
  EXPECT_FALSE(refused({mine, mine}).empty());                               // twice
  EXPECT_FALSE(refused({"1"}).empty());                                      // not an id
  EXPECT_FALSE(refused(json(std::vector<std::int64_t>(11, mine))).empty());  // over ten
  EXPECT_EQ(message_rows(), 0);

  // Media only: the content becomes the media marker; files keep the order they were sent in.
  const auto sent = answer(send(alice_, bob_, {video, mine}, "  ")).at("message");
  EXPECT_EQ(sent.at("content"), "\xE2\x80\x8B");
  EXPECT_EQ(sent.at("has_media"), true);
  EXPECT_EQ(sent.at("media"),
            json::parse(R"([{"media_id":)" + std::to_string(video) +
                        R"(,"media_type":"video/mp4","media_name":"two.mp4"},{"media_id":)" + std::to_string(mine) +
                        R"(,"media_type":"image/png","media_name":"one.png"}])"));
  const auto page = answer(messages_.history(bob_, ChatKind::direct, {{"recipientId", alice_}})).at("messages");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].at("media"), sent.at("media"));

  // A file goes with one message only.
  EXPECT_FALSE(refusal(send(alice_, carol_, {mine})).error.empty());
  // A message without files still reads as one without media.
  const auto plain = answer(send(alice_, bob_, json(nullptr))).at("message");
  EXPECT_EQ(plain.at("has_media"), false);
  EXPECT_TRUE(plain.at("media").empty());
  // Without files the media marker is still an empty message.
  EXPECT_FALSE(refusal(send(alice_, bob_, json::array(), "\xE2\x80\x8B")).error.empty());
}

TEST_F(MediaLibraryTest, WhoMaySeeAFile) {
  const auto picture = upload(alice_, png_bytes());
  const auto video = upload(alice_, testing::mp4_bytes());
  const auto readable = [&](std::int64_t user, std::int64_t id) {
    return db_.db().read([&](store::Reader& r) { return can_read_media(r, user, id); });
  };
  EXPECT_TRUE(readable(alice_, picture));
  EXPECT_FALSE(readable(bob_, picture));
  EXPECT_FALSE(readable(alice_, 9999));

  answer(send(alice_, bob_, {picture}));
  EXPECT_TRUE(readable(bob_, picture));
  EXPECT_FALSE(readable(carol_, picture));

  // Once a picture is someone's avatar or banner, everyone may load it.
  db_.db().write([&](store::Transaction& tx) {
    tx.exec("UPDATE users SET banner_url = ? WHERE id = ?", {media_path(video), alice_});
  });
  EXPECT_TRUE(readable(carol_, video));

  const auto own = [&](std::int64_t user, std::int64_t id) {
    return db_.db().read([&](store::Reader& r) { return own_image(r, user, id); });
  };
  EXPECT_TRUE(own(alice_, picture));
  EXPECT_FALSE(own(alice_, video));  // not a picture
  EXPECT_FALSE(own(bob_, picture));  // not bob's
}

}  // namespace
}  // namespace kavro::chat
