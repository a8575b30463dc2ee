// The profile badges: which exist, how each looks, and which a profile shows, in display order.
import BadgeCheck from '@lucide/svelte/icons/badge-check';
import Bug from '@lucide/svelte/icons/bug';
import Code2 from '@lucide/svelte/icons/code-xml';
import Crown from '@lucide/svelte/icons/crown';
import FlaskConical from '@lucide/svelte/icons/flask-conical';
import Gem from '@lucide/svelte/icons/gem';
import Handshake from '@lucide/svelte/icons/handshake';
import Heart from '@lucide/svelte/icons/heart';
import Languages from '@lucide/svelte/icons/languages';
import MessageSquareHeart from '@lucide/svelte/icons/message-square-heart';
import Rocket from '@lucide/svelte/icons/rocket';
import ShieldCheck from '@lucide/svelte/icons/shield-check';
import Video from '@lucide/svelte/icons/video';
import type { KitIcon } from '$kit/icon';

export type BadgeVariant =
  'gold' | 'red' | 'cyan' | 'blue' | 'pink' | 'magenta' | 'teal' | 'purple' | 'green' | 'orange';

export interface BadgeDef {
  key: string;
  variant: BadgeVariant;
  icon: string;
}

export const badgeTable: readonly BadgeDef[] = [
  { key: 'founder', variant: 'gold', icon: 'crown' },
  { key: 'staff', variant: 'red', icon: 'shield-check' },
  { key: 'developer', variant: 'cyan', icon: 'code-2' },
  { key: 'partner', variant: 'blue', icon: 'handshake' },
  { key: 'verified', variant: 'blue', icon: 'badge-check' },
  { key: 'early_supporter', variant: 'pink', icon: 'heart' },
  { key: 'og_member', variant: 'magenta', icon: 'gem' },
  { key: 'beta_user', variant: 'teal', icon: 'rocket' },
  { key: 'beta_tester', variant: 'purple', icon: 'flask' },
  { key: 'bug_hunter', variant: 'green', icon: 'bug' },
  { key: 'translator', variant: 'cyan', icon: 'languages' },
  { key: 'active_chatter', variant: 'orange', icon: 'message-square-heart' },
  { key: 'content_creator', variant: 'magenta', icon: 'video' },
];

export const badgeOrder: readonly string[] = [
  'founder',
  'staff',
  'developer',
  'partner',
  'verified',
  'content_creator',
  'og_member',
  'early_supporter',
  'beta_user',
  'beta_tester',
  'translator',
  'bug_hunter',
  'active_chatter',
];

export const badgeIcons: Readonly<Record<string, KitIcon>> = {
  crown: Crown,
  'shield-check': ShieldCheck,
  'code-2': Code2,
  handshake: Handshake,
  'badge-check': BadgeCheck,
  heart: Heart,
  gem: Gem,
  rocket: Rocket,
  flask: FlaskConical,
  bug: Bug,
  languages: Languages,
  'message-square-heart': MessageSquareHeart,
  video: Video,
};

// Diagonal gradients, each from its light colour to its dark one.
export const badgeColors: Readonly<Record<BadgeVariant, readonly [string, string]>> = {
  gold: ['#f5b942', '#c98a1d'],
  red: ['#ff6464', '#c93a3a'],
  cyan: ['#4fd4d4', '#1d8e93'],
  blue: ['#4ea3ff', '#2667d6'],
  pink: ['#ff7ab6', '#d63b85'],
  magenta: ['#e34cc3', '#9c2a8e'],
  teal: ['#38d1c2', '#0e8a87'],
  purple: ['#a572ff', '#6e3fcf'],
  green: ['#4cd07e', '#1f8a4e'],
  orange: ['#ff8a3d', '#d05a14'],
};

const byKey = new Map(badgeTable.map((badge) => [badge.key, badge]));

// The known badge keys of the record, plus those its account role brings, in display order.
export function deriveBadges(record: { badges?: unknown; role?: unknown } | null | undefined): BadgeDef[] {
  if (!record) return [];
  const keys = new Set<string>();
  if (Array.isArray(record.badges)) {
    for (const key of record.badges) if (typeof key === 'string' && byKey.has(key)) keys.add(key);
  }
  if (record.role === 'admin' || record.role === 'owner') keys.add('staff');
  if (record.role === 'developer') keys.add('developer');
  return badgeOrder.filter((key) => keys.has(key)).map((key) => byKey.get(key) as BadgeDef);
}

// Centred below the tile, or above it when there is no room below; 6 px inside the window. Below
// first: above the badge row stand the name and the user name, which the tip would cover.
export function placeBadgeTip(
  tile: Pick<DOMRect, 'left' | 'width' | 'top' | 'bottom'>,
  tip: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let top = tile.bottom + 8;
  if (top + tip.height > viewport.height - 4) top = tile.top - tip.height - 8;
  const left = Math.min(Math.max(tile.left + tile.width / 2 - tip.width / 2, 6), viewport.width - tip.width - 6);
  return { left: Math.round(left), top: Math.round(top) };
}
