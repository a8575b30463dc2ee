/*
 * Tests setting and clearing a server's icon and banner through appearance_, using media rows
 * inserted straight into the database. A successful call stores "/api/media/<id>" in
 * servers.icon_url or banner_url, returns it under a camelCase key and pushes server:updated
 * carrying the snake_case column to the members. Refused calls must leave both columns empty and a
 * private upload still unreadable to others.
 */
#include "chat/administration/server_appearance.h"

#include "admin_fixture.h"
#include "chat/media/media_access.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

class ServerAppearanceTest : public AdminFixture {
 protected:
  // Inserts the media row directly; the counter appended to 'x' gives each row a distinct
  // stored_name, and the mime type decides whether the row counts as a picture.
  std::int64_t upload(std::int64_t uploader, const char* type = "image/gif") {
    return db_.db().write([&](store::Transaction& tx) {
      const auto id = tx.exec(
                            "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, "
                            "created_at) VALUES (?, ?, 1, 'p', 'x' || ?, 0)",
                            {uploader, type, ++stored_})
                          .last_insert_id;
      return id;
    });
  }
  // Any name other than "icon" reads the banner column; the row is dereferenced unchecked, so the
  // server must exist.
  std::optional<std::string> column(const char* which) {
    return db_.db().read([&](store::Reader& r) {
      const auto row = r.query_one("SELECT icon_url, banner_url FROM servers WHERE id = ?", {server_});
      return row->optional_text(std::string(which) == "icon" ? 0 : 1);
    });
  }
  bool readable_by(std::int64_t user, std::int64_t media) {
    // Runs can_read_media in a read transaction to see whether setting a picture changed who may
    // read it.
    return db_.db().read([&](store::Reader& r) { return can_read_media(r, user, media); });
  }

  int stored_ = 0;
};

TEST_F(ServerAppearanceTest, IconAndBannerComeFromTheCallersOwnPicturesAndArePushed) {
  const auto icon = upload(owner_);
  const auto set = appearance_.set_icon(owner_, {{"serverId", server_}, {"mediaId", icon}});
  const auto url = "/api/media/" + std::to_string(icon);
  EXPECT_EQ(answer(set), (json{{"iconUrl", url}}));
  EXPECT_EQ(only_push(set).event, "server:updated");
  EXPECT_EQ(only_push(set).payload, (json{{"serverId", server_}, {"icon_url", url}}));
  EXPECT_EQ(users_of(only_push(set)), (std::set<std::int64_t>{owner_, admin_, moderator_, member_}));
  EXPECT_EQ(column("icon"), url);
  // Once set as the icon, the owner's upload is readable even by a non-member.
  EXPECT_TRUE(readable_by(outsider_, icon)) << "a server's icon is a public picture";

  // A member with Manage Server sets the banner from their own upload.
  const auto designer = add_user("designer");
  add_member(server_, designer);
  // The designer holds Manage Server only through this role, which is enough for set_banner.
  make_role("Designers", permission::manage_server, designer);
  const auto banner = upload(designer, "image/webp");
  const auto banner_url = "/api/media/" + std::to_string(banner);
  EXPECT_EQ(answer(appearance_.set_banner(designer, {{"serverId", server_}, {"mediaId", banner}})),
            (json{{"bannerUrl", banner_url}}));
  EXPECT_EQ(column("banner"), banner_url);
  const auto removed = appearance_.remove_banner(designer, {{"serverId", server_}});
  // Removal pushes a null banner_url and leaves icon_url untouched.
  EXPECT_EQ(only_push(removed).payload, (json{{"serverId", server_}, {"banner_url", nullptr}}));
  EXPECT_EQ(column("banner"), std::nullopt);
  EXPECT_EQ(column("icon"), url) << "the icon stays";
}

TEST_F(ServerAppearanceTest, SomeoneElsesFileAFileThatIsNoPictureAndAMemberWithoutTheRightAreRefused) {
  const auto others = upload(member_);
  const auto video = upload(owner_, "video/mp4");
  const auto mine = upload(member_);
  // Each case fails for one reason: the media belongs to another user, is no image, is missing, or
  // the caller lacks Manage Server or membership.
  const struct {
    const char* name;
    Outcome outcome;
  } cases[] = {
      {"another user's picture", appearance_.set_icon(owner_, {{"serverId", server_}, {"mediaId", others}})},
      {"a video", appearance_.set_banner(owner_, {{"serverId", server_}, {"mediaId", video}})},
      {"no picture", appearance_.set_icon(owner_, {{"serverId", server_}})},
      {"no right", appearance_.set_icon(member_, {{"serverId", server_}, {"mediaId", mine}})},
      {"no right to remove", appearance_.remove_banner(member_, {{"serverId", server_}})},
      {"an outsider", appearance_.set_icon(outsider_, {{"serverId", server_}, {"mediaId", mine}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.outcome);
  }
  // Every case was refused, so neither column was ever written.
  EXPECT_EQ(column("icon"), std::nullopt);
  EXPECT_EQ(column("banner"), std::nullopt);
  // The refused attempt with member_'s upload did not make it public, unlike the icon in the first
  // test.
  EXPECT_FALSE(readable_by(owner_, others)) << "still private";
}

}  // namespace
}  // namespace kavro::chat
