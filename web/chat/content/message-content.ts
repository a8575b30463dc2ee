// A message's text as its row shows it: at most one embed card, then text and link segments.
// Everything here is pure; no markup is interpreted, every text segment is literal text.
import { publicChatUrl } from '$core/api/service-config';

export interface ContentSettings {
  // GIF providers' hosts; a subdomain of one counts as well.
  readonly gifHosts: readonly string[];
  // The host whose links are invite links.
  readonly inviteHost: string;
  // First path segments of the invite host that are the service's pages, never invite codes.
  readonly reservedInvitePaths: readonly string[];
}

export const contentSettings: ContentSettings = {
  gifHosts: [
    'tenor.com',
    'media.tenor.com',
    'c.tenor.com',
    'media1.tenor.com',
    'giphy.com',
    'media.giphy.com',
    'i.giphy.com',
    'media0.giphy.com',
    'media1.giphy.com',
    'media2.giphy.com',
    'media3.giphy.com',
    'media4.giphy.com',
    'klipy.com',
    'static.klipy.com',
  ],
  inviteHost: new URL(publicChatUrl).hostname.toLowerCase(),
  reservedInvitePaths: [
    'app',
    'api',
    'callback',
    'assets',
    'invite',
    'auth',
    'login',
    'logout',
    'kvkk',
    'privacy',
    'tos',
    'refund',
    'webhooks',
    'home',
  ],
};

export type MediaKind = 'image' | 'video';

export type ContentEmbed =
  | { type: 'invite'; url: string; code: string; textWithoutUrl: string }
  | { type: 'media'; url: string; kind: MediaKind; isGif: boolean; textWithoutUrl: string };

export type ContentSegment =
  | { type: 'text'; value: string }
  | { type: 'link'; value: string; url: string }
  | {
      type: 'mention';
      raw: string;
      label: string;
      userId: number | null;
      special: 'everyone' | 'here' | null;
      isMe: boolean;
    };

export type TextSegment = Extract<ContentSegment, { type: 'text' }>;
export type LinkSegment = Extract<ContentSegment, { type: 'link' }>;

// Nothing is trimmed from a link's end: a following full stop or bracket belongs to it.
const LINK = /https?:\/\/[^\s<>"']+/gi;
const VIDEO_PATH = /\.(mp4|webm)$/i;
const IMAGE_PATH = /\.(gif|png|jpe?g|webp)$/i;
const INVITE_PATH = /^\/invite\/([A-Za-z0-9]{3,20})\/?$/;
const ROOT_CODE_PATH = /^\/([A-Za-z0-9]{3,20})\/?$/;

// The media-only placeholder counts as no text.
export function isEmptyContent(content: string | null | undefined): boolean {
  return !content || content === '\u200b';
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function linkMatches(text: string): string[] {
  return [...text.matchAll(LINK)].map((m) => m[0]);
}

export function splitLinks(text: string): (TextSegment | LinkSegment)[] {
  const segments: (TextSegment | LinkSegment)[] = [];
  let end = 0;
  for (const match of text.matchAll(LINK)) {
    if (match.index > end) segments.push({ type: 'text', value: text.slice(end, match.index) });
    segments.push({ type: 'link', value: match[0], url: match[0] });
    end = match.index + match[0].length;
  }
  if (end < text.length) segments.push({ type: 'text', value: text.slice(end) });
  return segments;
}

function isGifHost(host: string, settings: ContentSettings): boolean {
  return settings.gifHosts.some((entry) => host === entry || host.endsWith(`.${entry}`));
}

// Only https links are embedded; query and fragment play no part.
export function classifyMediaUrl(
  text: string,
  settings: ContentSettings = contentSettings,
): { kind: MediaKind; isGif: boolean } | null {
  const url = parseUrl(text);
  if (!url || url.protocol !== 'https:') return null;
  const gifHost = isGifHost(url.hostname.toLowerCase(), settings);
  const path = url.pathname;
  if (VIDEO_PATH.test(path)) return { kind: 'video', isGif: gifHost };
  const image = IMAGE_PATH.exec(path);
  if (image) return { kind: 'image', isGif: gifHost || image[1].toLowerCase() === 'gif' };
  return null;
}

export function inviteCodeFromLink(text: string, settings: ContentSettings = contentSettings): string | null {
  const url = parseUrl(text);
  if (!url || (url.protocol !== 'https:' && url.protocol !== 'http:')) return null;
  if (url.hostname.toLowerCase() !== settings.inviteHost.toLowerCase()) return null;
  const invite = INVITE_PATH.exec(url.pathname);
  if (invite) return invite[1];
  const root = ROOT_CODE_PATH.exec(url.pathname);
  if (root && !settings.reservedInvitePaths.includes(root[1].toLowerCase())) return root[1];
  return null;
}

// An invite link anywhere wins over media links; of several media links only the first counts.
export function detectEmbed(text: string, settings: ContentSettings = contentSettings): ContentEmbed | null {
  if (!text) return null;
  let media: ContentEmbed | null = null;
  for (const link of linkMatches(text)) {
    const code = inviteCodeFromLink(link, settings);
    if (code !== null) return { type: 'invite', url: link, code, textWithoutUrl: text };
    if (media) continue;
    const found = classifyMediaUrl(link, settings);
    if (found) media = { type: 'media', url: link, ...found, textWithoutUrl: text.replace(link, '').trim() };
  }
  return media;
}
