#include "activity/activity_rules.h"

#include <array>

namespace kavro {
namespace {

constexpr std::array<ActivityRule, 49> kRules{{
    {"rocketleague.exe", "playing", "Rocket League", 10},
    {"valorant-win64-shipping.exe", "playing", "VALORANT", 10},
    {"valorant.exe", "playing", "VALORANT", 10},
    {"leagueclient.exe", "playing", "League of Legends", 10},
    {"league of legends.exe", "playing", "League of Legends", 10},
    {"cs2.exe", "playing", "Counter-Strike 2", 10},
    {"fortniteclient-win64-shipping.exe", "playing", "Fortnite", 10},
    {"gta5.exe", "playing", "GTA V", 10},
    {"gtav.exe", "playing", "GTA V", 10},
    {"minecraft.windows.exe", "playing", "Minecraft", 10},
    {"javaw.exe", "playing", "Minecraft", 5},
    {"overwatch.exe", "playing", "Overwatch 2", 10},
    {"r5apex.exe", "playing", "Apex Legends", 10},
    {"tslgame.exe", "playing", "PUBG", 10},
    {"dota2.exe", "playing", "Dota 2", 10},
    {"destiny2.exe", "playing", "Destiny 2", 10},
    {"eldenring.exe", "playing", "Elden Ring", 10},
    {"cyberpunk2077.exe", "playing", "Cyberpunk 2077", 10},
    {"rainbowsix.exe", "playing", "Rainbow Six Siege", 10},
    {"escapefromtarkov.exe", "playing", "Escape from Tarkov", 10},
    {"warframe.x64.exe", "playing", "Warframe", 10},
    {"robloxplayerbeta.exe", "playing", "Roblox", 10},
    {"deadbydaylight-win64-shipping.exe", "playing", "Dead by Daylight", 10},
    {"amongus.exe", "playing", "Among Us", 10},
    {"terraria.exe", "playing", "Terraria", 10},
    {"baldursgate3.exe", "playing", "Baldur's Gate 3", 10},
    {"bg3.exe", "playing", "Baldur's Gate 3", 10},
    {"palworld-win64-shipping.exe", "playing", "Palworld", 10},
    {"lethal company.exe", "playing", "Lethal Company", 10},
    {"helldivers2.exe", "playing", "Helldivers 2", 10},
    {"witcher3.exe", "playing", "The Witcher 3", 10},
    {"palia-win64-shipping.exe", "playing", "Palia", 10},
    {"stardewvalley.exe", "playing", "Stardew Valley", 10},
    {"hogwartslegacy.exe", "playing", "Hogwarts Legacy", 10},
    {"obs64.exe", "streaming", "OBS Studio", 8},
    {"obs32.exe", "streaming", "OBS Studio", 8},
    {"streamlabs obs.exe", "streaming", "Streamlabs", 8},
    {"spotify.exe", "listening", "Spotify", 6},
    {"music.ui.exe", "listening", "Apple Music", 6},
    {"code.exe", "coding", "Visual Studio Code", 3},
    {"devenv.exe", "coding", "Visual Studio", 3},
    {"unity.exe", "using", "Unity", 3},
    {"unrealeditor.exe", "using", "Unreal Engine", 3},
    {"photoshop.exe", "using", "Photoshop", 3},
    {"afterfx.exe", "using", "After Effects", 3},
    {"adobe premiere pro.exe", "using", "Premiere Pro", 3},
    {"illustrator.exe", "using", "Illustrator", 3},
    {"blender.exe", "using", "Blender", 3},
    {"figma.exe", "using", "Figma", 3},
}};

}  // namespace

std::span<const ActivityRule> activity_rules() { return kRules; }

}  // namespace kavro
