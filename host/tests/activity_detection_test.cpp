#include <gtest/gtest.h>

#include <map>
#include <set>

#include "activity/activity_detection.h"
#include "fake_platform.h"

namespace kavro {
namespace {

std::vector<RunningProcess> processes(std::initializer_list<const char*> names) {
  std::vector<RunningProcess> list;
  std::int64_t pid = 100;
  for (const char* name : names) list.push_back({pid++, {name}});
  return list;
}

TEST(ActivityRules, TableShape) {
  const auto rules = activity_rules();
  ASSERT_EQ(rules.size(), 49u);
  std::set<std::string_view> names;
  std::map<std::string_view, int> per_type;
  for (const auto& rule : rules) {
    names.insert(rule.display_name);
    ++per_type[rule.activity_type];
    EXPECT_TRUE(rule.image_name.ends_with(".exe")) << rule.image_name;
  }
  EXPECT_EQ(names.size(), 43u);
  EXPECT_EQ(per_type, (std::map<std::string_view, int>{
                          {"playing", 34}, {"streaming", 3}, {"listening", 2}, {"coding", 2}, {"using", 8}}));
}

TEST(ActivityDetection, PriorityAndTableOrderPickTheProgram) {
  struct Case {
    std::vector<RunningProcess> running;
    const char* name;  // null: no activity
    const char* type;
    bool bare_native_names = false;  // as on Linux
  };
  const Case cases[] = {
      {processes({"javaw.exe", "minecraft.windows.exe"}), "Minecraft", "playing"},
      {processes({"javaw.exe"}), "Minecraft", "playing"},
      {processes({"javaw.exe", "obs64.exe"}), "OBS Studio", "streaming"},
      {processes({"javaw.exe", "spotify.exe"}), "Spotify", "listening"},
      {processes({"dota2.exe", "cs2.exe"}), "Counter-Strike 2", "playing"},
      {processes({"obs64.exe", "eldenring.exe"}), "Elden Ring", "playing"},
      {processes({"spotify.exe", "obs64.exe"}), "OBS Studio", "streaming"},
      {processes({"photoshop.exe", "code.exe"}), "Visual Studio Code", "coding"},
      {processes({"SPOTIFY.EXE"}), "Spotify", "listening"},
      {processes({"Lethal Company.exe"}), "Lethal Company", "playing"},
      {processes({"music.ui.exe"}), "Apple Music", "listening"},
      {processes({"bash", "cs2", "cs2.exe.old",
                  "\xff\xfe"
                  "cs2.exe"}),
       nullptr, nullptr},
      {{}, nullptr, nullptr},
      // A program known by its second name (started through a compatibility layer).
      {{{7, {"wine64-preloader", "Cyberpunk2077.exe"}}}, "Cyberpunk 2077", "playing"},
      // A system whose own programs run under bare names; programs of Windows keep their ".exe".
      {processes({"cs2"}), "Counter-Strike 2", "playing", true},
      {processes({"spotify"}), "Spotify", "listening", true},
      {processes({"code"}), "Visual Studio Code", "coding", true},
      {processes({"Blender"}), "Blender", "using", true},
      {processes({"lethal company"}), "Lethal Company", "playing", true},
      {processes({"spotify", "cs2"}), "Counter-Strike 2", "playing", true},
      {{{7, {"wine64-preloader", "Cyberpunk2077.exe"}}}, "Cyberpunk 2077", "playing", true},
      {processes({"cs2.old", "cs2.exe.exe", "cs", "bash"}), nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    testing::FakePlatform platform;
    platform.processes = c.running;
    platform.bare_native_names = c.bare_native_names;
    const auto activity = detect_activity(platform);
    if (!c.name) {
      EXPECT_FALSE(activity) << activity->name;
      continue;
    }
    ASSERT_TRUE(activity) << c.name;
    EXPECT_EQ(activity->name, c.name);
    EXPECT_EQ(activity->activity_type, c.type) << c.name;
    EXPECT_EQ(activity->details, "") << c.name;
  }
}

TEST(ActivityDetection, ANativeMusicPlayersWindowsNameTheTrack) {
  testing::FakePlatform platform;
  platform.bare_native_names = true;
  platform.processes = {{10, {"spotify"}}, {11, {"editor"}}};
  platform.windows = {{11, "Report - Editor"}, {10, "Artist - Song"}};
  EXPECT_EQ(detect_activity(platform), (Activity{"listening", "Spotify", "Artist \xE2\x80\x94 Song"}));
}

TEST(ActivityDetection, TrackFromTheMusicPlayersWindowTitles) {
  const std::string long_title = "Artist - " + std::string(151, 's') + "x";  // 161 bytes
  const std::string longest_title = "Artist - " + std::string(151, 's');     // 160 bytes
  struct Case {
    std::vector<std::string> titles;
    std::string track;
  };
  const Case cases[] = {
      {{"Spotify Premium"}, ""},
      {{"spotify", "SPOTIFY FREE", "  Artist - Song  "}, "Artist \xE2\x80\x94 Song"},
      {{"Artist - Song - Live"}, "Artist \xE2\x80\x94 Song - Live"},
      {{long_title, "Band - Tune"}, "Band \xE2\x80\x94 Tune"},
      {{longest_title}, "Artist \xE2\x80\x94 " + std::string(151, 's')},
      {{"Artist-Song", "Artist -Song", "   "}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(track_from_titles(c.titles), c.track) << c.track;
}

TEST(ActivityDetection, TitlesComeOnlyFromThePlayersOwnWindows) {
  testing::FakePlatform platform;
  platform.processes = {{10, {"editor"}}, {11, {"Spotify.exe"}}, {12, {"spotify.exe"}}};
  platform.windows = {{10, "Report - Editor"}, {11, "Spotify Premium"}};
  const auto idle = detect_activity(platform);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->details, "");

  platform.windows.push_back({12, "Artist - Song"});
  const auto playing = detect_activity(platform);
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->details, "Artist \xE2\x80\x94 Song");
  // Only the player's windows matter to any other program: a game reads no title at all.
  platform.processes.push_back({13, {"cs2.exe"}});
  platform.windows = {{13, "Match - Dust II"}};
  EXPECT_EQ(detect_activity(platform), (Activity{"playing", "Counter-Strike 2", ""}));
}

TEST(ActivityDetection, BridgeShapeKeepsTheKeyOrder) {
  EXPECT_EQ(activity_json(std::nullopt).dump(), "null");
  EXPECT_EQ(activity_json(Activity{"listening", "Spotify", "A \xE2\x80\x94 B"}).dump(),
            R"({"activity_type":"listening","name":"Spotify","details":"A — B"})");
}

}  // namespace
}  // namespace kavro
