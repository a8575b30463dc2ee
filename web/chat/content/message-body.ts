// What a message row draws from a message's content: the embed card, then the text as
// segments, with mentions searched only outside links.
import {
  detectEmbed,
  isEmptyContent,
  splitLinks,
  type ContentEmbed,
  type ContentSegment,
  type ContentSettings,
} from './message-content';
import { splitMentions, type MentionLookup } from './mentions';

export interface MessageBody {
  embed: ContentEmbed | null;
  // Empty when the row shows no text block.
  segments: ContentSegment[];
  mentionsMe: boolean;
}

export function parseMessageBody(
  content: string | null | undefined,
  lookup: MentionLookup,
  viewerId: number | null,
  settings?: ContentSettings,
): MessageBody {
  const text = isEmptyContent(content) ? '' : (content as string);
  const embed = detectEmbed(text, settings);
  const shown = embed?.type === 'media' ? embed.textWithoutUrl : text;
  const segments = splitLinks(shown).flatMap((s): ContentSegment[] =>
    s.type === 'text' ? splitMentions(s.value, lookup, viewerId) : [s],
  );
  return { embed, segments, mentionsMe: segments.some((s) => s.type === 'mention' && s.isMe) };
}
