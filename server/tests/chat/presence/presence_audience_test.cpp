#include <cstdint>
#include <vector>

#include "chat/groups/groups.h"
#include "chat/presence/presence_service.h"
#include "support/group_fixture.h"

namespace kavro::chat {
namespace {

using Ids = std::vector<std::int64_t>;

class PresenceAudienceTest : public GroupFixture {
 protected:
  Ids audience(std::int64_t user) {
    return db_.db().read([&](store::Reader& r) { return presence_audience(r, user); });
  }
  void share_server(std::int64_t owner, std::int64_t member) {
    db_.db().write([&](store::Transaction& tx) {
      const auto id =
          tx.exec("INSERT INTO servers (name, owner_id, created_at) VALUES ('S', ?, 0)", {owner}).last_insert_id;
      tx.exec("INSERT INTO server_members (server_id, user_id, joined_at) VALUES (?, ?, 0), (?, ?, 0)",
              {id, owner, id, member});
    });
  }

  Groups groups_{db_.db(), [](std::int64_t) { return true; }, clock_.clock()};
};

// bob and carol are friends of alice only; a shared group makes them see each other's presence,
// for as long as both are in it.
TEST_F(PresenceAudienceTest, FriendsAndFellowServerAndGroupMembersEachOnce) {
  EXPECT_EQ(audience(bob_), (Ids{alice_}));
  EXPECT_EQ(audience(eve_), Ids{});

  const auto group = answer(groups_.create(alice_, {{"name", "Trip"}, {"memberIds", {bob_, carol_}}})).at("groupId");
  EXPECT_EQ(audience(bob_), (Ids{alice_, carol_}));
  EXPECT_EQ(audience(carol_), (Ids{alice_, bob_}));
  EXPECT_EQ(audience(alice_), (Ids{bob_, carol_, dave_}));
  EXPECT_EQ(audience(eve_), Ids{});

  share_server(eve_, bob_);
  EXPECT_EQ(audience(bob_), (Ids{alice_, carol_, eve_}));

  answer(groups_.leave(carol_, group));
  EXPECT_EQ(audience(bob_), (Ids{alice_, eve_}));
  EXPECT_EQ(audience(carol_), (Ids{alice_}));
}

}  // namespace
}  // namespace kavro::chat
