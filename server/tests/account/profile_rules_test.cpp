#include <gtest/gtest.h>

#include "account/profile_rules.h"
#include "account/user_store.h"
#include "support/test_database.h"

namespace kavro::account {
namespace {

TEST(UsernameRule, TakesLowerCaseLettersDigitsDotsAndUnderscoresFromThreeToTwenty) {
  const struct {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"abc", true},
      {"river.song_42", true},
      {"a_b.c", true},
      {"12345678901234567890", true},
      {"ab", false},
      {"123456789012345678901", false},
      {"", false},
      {"Alice", false},
      {"amy pond", false},
      {"amy-pond", false},
      {"amy!", false},
      {"ami\xC3\xA9", false},  // é
      {std::string_view("abc\0d", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_username(c.name), c.valid) << c.name;
}

TEST(DisplayNameRule, TrimsAndTakesOneToThirtyTwoPrintableCharacters) {
  const std::string thirty_two_umlauts = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "\xC3\xBC";  // ü: 2 bytes, 1 character
    return text;
  }();
  const struct {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"  River Song \t", "River Song"},
      {thirty_two_umlauts, thirty_two_umlauts},
      {thirty_two_umlauts + "x", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"tab\tinside", std::nullopt},
      {"bell\x07", std::nullopt},
      {"bad \xC3", std::nullopt},                      // cut sequence
      {"over \xC0\xAF", std::nullopt},                 // overlong
      {"\xF0\x9F\x91\x8B hi", "\xF0\x9F\x91\x8B hi"},  // 👋
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_name(c.input), c.expected) << c.input;
}

TEST(UserStore, UsernamesAreUniqueWhateverTheirCase) {
  testing::TestDatabase data;
  UserStore users(data.db());
  const auto alice = std::get<UserRecord>(users.create("alice", std::nullopt, "h"));
  EXPECT_TRUE(alice.needs_setup());
  EXPECT_EQ(std::get<UserError>(users.create("ALICE", "A", "h")), UserError::username_taken);

  const auto bob = std::get<UserRecord>(users.create("bob", "Bob", "h"));
  EXPECT_FALSE(bob.needs_setup());
  EXPECT_EQ(std::get<UserError>(users.set_profile(bob.id, "Alice", "Bob")), UserError::username_taken);
  // Keeping one's own name is no clash.
  const auto renamed = std::get<UserRecord>(users.set_profile(alice.id, "alice", "Alice"));
  EXPECT_FALSE(renamed.needs_setup());
  EXPECT_EQ(users.find_by_username("alice")->display_name, "Alice");
}

}  // namespace
}  // namespace kavro::account
