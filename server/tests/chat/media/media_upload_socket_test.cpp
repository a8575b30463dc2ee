#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/media/media_files.h"
#include "media_fixtures.h"
#include "net/router.h"
#include "realtime/realtime.h"
#include "support/realtime_fakes.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using testing::FakeWebSocket;
using testing::png_bytes;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef-test-key";
constexpr std::uint64_t kMegabyte = 1'000'000;

// "media:upload" as the chat socket carries it, with the service's own limits: each socket of an
// account sends its upload's bytes as one binary message, which a WebSocket shows to the service
// (its first 64 KiB and its size) before it reads the rest.
class MediaUploadSocketTest : public testing::MediaFixture {
 protected:
  MediaUploadSocketTest() {
    chat_.set_authenticator([](const realtime::ConnectRequest& r) -> realtime::AuthResult {
      return realtime::Session{r.auth.at("user").get<std::int64_t>(), "", {}};
    });
    bind_media(db_.db(), chat_, router_, workers_, {folder(), kKey, MediaLimits{}}, clock_.clock());
  }

  std::shared_ptr<FakeWebSocket> socket_of(std::int64_t user) {
    auto result =
        realtime_.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->receive("40" + json{{"user", user}}.dump());
    ws->take();
    return ws;
  }
  static std::string upload_header(int id, const char* name) {
    return "451-" + std::to_string(id) +
           json::array(
               {"media:upload",
                {{"data", {{"_placeholder", true}, {"num", 0}}}, {"originalName", name}, {"mimeType", "image/png"}}})
               .dump();
  }
  std::int64_t media_rows() {
    return db_.db().read([](store::Reader& r) { return r.query_one("SELECT COUNT(*) FROM media")->int64(0); });
  }

  realtime::Realtime realtime_{loop_};
  realtime::Namespace& chat_ = realtime_.of("/");
  net::Router router_;
  const std::string picture_head_ = png_bytes(std::string(64 * 1024, 'p'));
  const std::string document_head_ = "%PDF-1.7\n" + std::string(64 * 1024, 'd');
};

TEST_F(MediaUploadSocketTest, AnAccountsUploadsAreRefusedOnTheirFirstBytesAndHeldToItsShare) {
  // Bytes that are no picture: refused on their first 64 KiB, the rest dropped unread.
  const auto first = socket_of(alice_);
  first->receive(upload_header(1, "report.png"));
  EXPECT_EQ(first->announce(document_head_, 200 * kMegabyte), std::nullopt);
  EXPECT_EQ(first->take(),
            std::vector<std::string>{
                "431[{\"error\":\"This file type is not supported (PNG, JPG, GIF, WEBP, MP4, WEBM).\"}]"});
  EXPECT_FALSE(first->closed);

  // Four sockets at once, each 200 MB of a picture: what fits in one account's share is let in,
  // the rest refused before it is read.
  std::vector<std::shared_ptr<FakeWebSocket>> sockets;
  std::vector<std::optional<std::size_t>> answers;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(socket_of(alice_));
    sockets.back()->receive(upload_header(2, "holiday.png"));
    answers.push_back(sockets.back()->announce(picture_head_, 200 * kMegabyte));
  }
  EXPECT_EQ(answers,
            (std::vector<std::optional<std::size_t>>{200 * kMegabyte, 200 * kMegabyte, std::nullopt, std::nullopt}));
  for (const auto& refused : {sockets[2], sockets[3]}) {
    EXPECT_EQ(refused->take(), std::vector<std::string>{"432[{\"error\":\"Another upload of yours is still on its "
                                                        "way. Try again once it is done.\"}]"});
  }
  const auto bob = socket_of(bob_);
  bob->receive(upload_header(3, "cat.png"));
  EXPECT_EQ(bob->announce(picture_head_, 200 * kMegabyte), 200 * kMegabyte) << "another account has its own share";

  // An attachment on an event that takes none ends the connection at its first 64 KiB.
  const auto stray = socket_of(alice_);
  stray->receive("451-4[\"friend:list\",{\"_placeholder\":true,\"num\":0}]");
  EXPECT_EQ(stray->announce(picture_head_, 200 * kMegabyte), std::nullopt);
  EXPECT_TRUE(stray->closed);

  // The sockets that were let in go before their bytes came: their share is free again, and a
  // whole upload goes through.
  for (const auto& ws : sockets) ws->drop();
  loop_.drain();
  const auto last = socket_of(alice_);
  last->receive(upload_header(5, "small.png"));
  const auto file = png_bytes(std::string(100'000, 'x'));
  ASSERT_EQ(last->announce(file.substr(0, 64 * 1024), file.size()), file.size());
  last->receive(file, true);
  loop_.run_until([&] { return !last->sent.empty(); });
  const auto answer = last->take();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].starts_with("435[{\"filename\"")) << answer[0];
  EXPECT_EQ(media_rows(), 1) << "nothing refused was stored";
}

// A client may send a message in several frames: each time the attachment grows past what it
// was let in at, it is judged again whole, its earlier admission giving way.
TEST_F(MediaUploadSocketTest, AnUploadInSeveralFramesIsCountedAtWhatItGrewTo) {
  const auto growing = socket_of(alice_);
  growing->receive(upload_header(1, "growing.png"));
  ASSERT_EQ(growing->announce(picture_head_, 100 * kMegabyte), 100 * kMegabyte);
  ASSERT_EQ(growing->announce(picture_head_, 300 * kMegabyte), 300 * kMegabyte) << "not counted twice";

  const auto other = socket_of(alice_);
  other->receive(upload_header(2, "other.png"));
  EXPECT_EQ(other->announce(picture_head_, 300 * kMegabyte), std::nullopt) << "the share holds what it grew to";
  other->take();
  other->receive(upload_header(3, "other.png"));
  ASSERT_EQ(other->announce(picture_head_, 200 * kMegabyte), 200 * kMegabyte);

  EXPECT_EQ(growing->announce(picture_head_, 400 * kMegabyte), std::nullopt) << "grown past the share";
  EXPECT_EQ(growing->take(), std::vector<std::string>{"431[{\"error\":\"Another upload of yours is still on its "
                                                      "way. Try again once it is done.\"}]"});
  const auto third = socket_of(alice_);
  third->receive(upload_header(4, "third.png"));
  EXPECT_EQ(third->announce(picture_head_, 300 * kMegabyte), 300 * kMegabyte) << "what was refused holds nothing";
}

}  // namespace
}  // namespace kavro::chat
