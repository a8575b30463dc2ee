// What a message row derives from its message: the shown text, the time, the reactions, the
// call card and the context menu. Pure, so the rules are tested without drawing a row.
import type { CallMeta, Message } from '$core/records';
import type { MentionLookup } from '../../content/mentions';
import { isEmptyContent } from '../../content/message-content';
import type { MessageActions } from '../../timeline/message-actions';
import type { RowAuthor } from './authors';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import type { KitIcon } from '$kit/icon';

export const quickReactions: readonly string[] = [
  '👍',
  '👎',
  '\u2764\uFE0F',
  '🔥',
  '😂',
  '🥰',
  '😮',
  '😢',
  '😡',
  '🎉',
  '👀',
  '🙏',
];

export const replySnippetLength = 120;

// The media-only placeholder shows as no text.
export function visibleContent(content: string | null | undefined): string {
  return isEmptyContent(content) ? '' : (content as string);
}

export function snippet(content: string | null | undefined, length: number, emptyText: string): string {
  const text = visibleContent(content);
  return text ? text.slice(0, length) : emptyText;
}

const two = (n: number): string => String(n).padStart(2, '0');

// Today: 09:05; another day: 24.12 09:05. Local time.
export function formatMessageTime(value: string | null | undefined, now: Date = new Date()): string {
  const date = new Date(value ?? '');
  if (!value || Number.isNaN(date.getTime())) return '';
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  return today ? time : `${two(date.getDate())}.${two(date.getMonth() + 1)} ${time}`;
}

// 1:15, or from one hour on 1:02:05.
export function formatCallDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export interface CallCardView {
  missed: boolean;
  textKey: string;
  duration: string | null;
}

export function callCardView(meta: CallMeta): CallCardView {
  const textKey =
    meta.status === 'missed' ? 'call.missed' : meta.status === 'started' ? 'call.started' : 'call.voiceCall';
  const duration = meta.status === 'ended' && meta.duration > 0 ? formatCallDuration(meta.duration) : null;
  return { missed: meta.status === 'missed', textKey, duration };
}

// Entries with nobody left in them are not shown; the object's own order is kept.
export function shownReactions(reactions: Message['reactions']): [string, number[]][] {
  if (!reactions) return [];
  return Object.entries(reactions).filter(([, ids]) => Array.isArray(ids) && ids.length > 0);
}

export function reactedByMe(reactions: Message['reactions'], emoji: string, me: number): boolean {
  const ids = reactions?.[emoji];
  return me > 0 && Array.isArray(ids) && ids.some((id) => Number(id) === me);
}

export interface MenuHandlers {
  reply: () => void;
  react: () => void;
  copy: () => void;
  viewProfile: () => void;
  report: () => void;
  edit: () => void;
  remove: () => void;
}

export interface MenuRules {
  hasText: boolean;
  mine: boolean;
  canEdit: boolean;
  // Webhooks have no profile to open.
  hasProfile: boolean;
}

export interface MenuIcons {
  reply: KitIcon;
  react: KitIcon;
  copy: KitIcon;
  profile: KitIcon;
  report: KitIcon;
  edit: KitIcon;
  remove: KitIcon;
}

export function messageMenuItems(
  rules: MenuRules,
  on: MenuHandlers,
  label: (key: string) => string,
  icons: MenuIcons,
): ContextMenuItem[] {
  const items: ContextMenuItem[] = [
    { label: label('messageRow.reply'), icon: icons.reply, onClick: on.reply },
    { label: label('messageRow.react'), icon: icons.react, onClick: on.react },
  ];
  if (rules.hasText) items.push({ label: label('messageRow.copy'), icon: icons.copy, onClick: on.copy });
  if (rules.mine) {
    items.push({ separator: true });
    if (rules.canEdit) items.push({ label: label('messageRow.edit'), icon: icons.edit, onClick: on.edit });
    items.push({ label: label('messageRow.delete'), icon: icons.remove, onClick: on.remove, danger: true });
  } else {
    items.push({ separator: true });
    if (rules.hasProfile) {
      items.push({ label: label('contextMenu.viewProfile'), icon: icons.profile, onClick: on.viewProfile });
    }
    items.push({ label: label('reports.reportMessage'), icon: icons.report, onClick: on.report, danger: true });
  }
  return items;
}

export interface ReplyContext {
  name: string;
  snippet: string;
}

// What a chat kind's row gives the frame besides the message: who wrote it, what the signed-in
// user may do with it, the message it answers, the mention lookup and the requests it makes.
export interface RowParts {
  author: RowAuthor;
  mine: boolean;
  canEdit: boolean;
  reply: ReplyContext | null;
  repliedBlue: boolean;
  lookup: MentionLookup;
  ops: MessageActions;
  // What a report of this message is a report of.
  reportType: 'message_dm' | 'message_group' | 'message_channel';
}
