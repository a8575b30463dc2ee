// What a chat view tells its composer about the conversation it writes into. A send keeps the
// target it started with, so it finishes there even when the user moves on meanwhile.
import type { Readable } from 'svelte/store';
import type { Message } from '$core/records';
import type { MentionCandidate } from '../../content/mentions';
import type { HeldMessage, OutboxResult, OutboxSendOptions } from '../../timeline/outbox';
import type { TypingKind } from '../../typing/typing.service';
import type { SlashCommandSource } from './slash-commands';

export interface ComposerTarget {
  // "dm:<id>", "group:<id>", "chan:<id>" or "e2ee:<id>".
  draftKey: string;
  placeholder: string;
  // Null where the service relays no typing notices (encrypted conversations).
  typing: { kind: TypingKind; id: number } | null;
  // Text alone, without attachments: encrypted conversations carry no files.
  textOnly?: boolean;
  // Shown but not writable; the placeholder says why.
  locked?: boolean;
  // The text goes to `send` as typed, not trimmed (encrypted chats seal what was written).
  sendsAsTyped?: boolean;
  mentionCandidates: readonly MentionCandidate[];
  replyName: (target: Message) => string;
  // The stored message; 'held' when it waits for the connection; null when it failed (shown).
  send: (text: string, options: OutboxSendOptions) => Promise<OutboxResult<Message>>;
  // The messages held for the connection, of every conversation; without one (encrypted
  // conversations) a send while the chat socket is down is refused at once.
  held?: { list: Readable<readonly HeldMessage[]>; retry: (id: string) => void; discard: (id: string) => void };
  // Uploads of a server channel belong to its server.
  serverId?: number;
  // A server channel's bots: the slash commands they offer there, and how one runs.
  slash?: { source: SlashCommandSource; serverId: number; channelId: number };
}

const special = (word: 'everyone' | 'here'): MentionCandidate => ({
  id: 0,
  username: word,
  display_name: null,
  avatar_url: null,
  special: word,
});

// Everyone the user might mention except the user, then the special words.
export function mentionCandidates(
  people: readonly Omit<MentionCandidate, 'special'>[],
  me: number,
  specials: readonly ('everyone' | 'here')[],
): MentionCandidate[] {
  const others = people
    .filter((p) => Number(p.id) !== me)
    .map((p) => ({ id: Number(p.id), username: p.username, display_name: p.display_name, avatar_url: p.avatar_url }));
  return [...others, ...specials.map(special)];
}
