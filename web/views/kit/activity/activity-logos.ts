// The brand of each known program: an icon of the icon service (fetched through the chat
// service) when it has one, and the colour that draws the fallback icon.
import { chatBaseUrl } from '$core/api/service-config';

interface Logo {
  slug?: string;
  colour: string;
}

// The display names the desktop host reports, in its table's order.
export const activityLogos: ReadonlyMap<string, Logo> = new Map<string, Logo>([
  ['Rocket League', { slug: 'rocketleague', colour: '2A9FE0' }],
  ['VALORANT', { slug: 'valorant', colour: 'FA4454' }],
  ['League of Legends', { slug: 'leagueoflegends', colour: 'C89B3C' }],
  ['Counter-Strike 2', { slug: 'counterstrike', colour: 'F2A900' }],
  ['Fortnite', { slug: 'fortnite', colour: 'B14EFF' }],
  ['GTA V', { slug: 'rockstargames', colour: 'FCAF17' }],
  ['Minecraft', { colour: '6CC349' }],
  ['Overwatch 2', { slug: 'overwatch', colour: 'F99E1A' }],
  ['Apex Legends', { colour: 'DA292A' }],
  ['PUBG', { slug: 'pubg', colour: 'F2A900' }],
  ['Dota 2', { slug: 'dota2', colour: 'E0322B' }],
  ['Destiny 2', { colour: '7CA9C9' }],
  ['Elden Ring', { colour: 'C9A227' }],
  ['Cyberpunk 2077', { colour: 'F3E600' }],
  ['Rainbow Six Siege', { colour: '5BC0EB' }],
  ['Escape from Tarkov', { colour: 'BBAA77' }],
  ['Warframe', { colour: '24B6E8' }],
  ['Roblox', { slug: 'roblox', colour: 'F24336' }],
  ['Dead by Daylight', { colour: 'C0524F' }],
  ['Among Us', { colour: 'D03A3A' }],
  ['Terraria', { colour: '8FC54E' }],
  ["Baldur's Gate 3", { colour: 'C29A3B' }],
  ['Palworld', { colour: '3AB0C8' }],
  ['Lethal Company', { colour: 'D8C36A' }],
  ['Helldivers 2', { colour: 'F5C518' }],
  ['The Witcher 3', { colour: 'CB4136' }],
  ['Palia', { colour: '6FC3A0' }],
  ['Stardew Valley', { colour: '7DB84F' }],
  ['Hogwarts Legacy', { colour: 'C9A14A' }],
  ['OBS Studio', { slug: 'obsstudio', colour: 'B6B4BC' }],
  ['Streamlabs', { slug: 'streamlabs', colour: '80F5D2' }],
  ['Spotify', { slug: 'spotify', colour: '1DB954' }],
  ['Apple Music', { slug: 'applemusic', colour: 'FA243C' }],
  ['Visual Studio Code', { slug: 'visualstudiocode', colour: '2EA7F0' }],
  ['Visual Studio', { slug: 'visualstudio', colour: 'A766C4' }],
  ['Unity', { slug: 'unity', colour: 'D6D6DE' }],
  ['Unreal Engine', { slug: 'unrealengine', colour: 'D0D0D8' }],
  ['Photoshop', { slug: 'adobephotoshop', colour: '31A8FF' }],
  ['After Effects', { slug: 'adobeaftereffects', colour: '9999FF' }],
  ['Premiere Pro', { slug: 'adobepremierepro', colour: 'AC8BFF' }],
  ['Illustrator', { slug: 'adobeillustrator', colour: 'FF9A00' }],
  ['Blender', { slug: 'blender', colour: 'E87D0D' }],
  ['Figma', { slug: 'figma', colour: 'F24E1E' }],
]);

// The chat service relays the icon service; the page itself reaches no outside host.
export const activityIconBase = `${chatBaseUrl}/api/activity-icons`;

export function activityLogoUrl(name: string | null | undefined, base: string = activityIconBase): string | null {
  const logo = name ? activityLogos.get(name.trim()) : undefined;
  return logo?.slug ? `${base}/${logo.slug}/${logo.colour}` : null;
}

export function activityColor(name: string | null | undefined): string {
  const logo = name ? activityLogos.get(name.trim()) : undefined;
  return logo ? `#${logo.colour}` : 'currentColor';
}
