import { describe, expect, it } from 'vitest';
import { parseMessageBody } from './message-body';
import type { ContentSettings } from './message-content';

const settings: ContentSettings = { gifHosts: ['tenor.com'], inviteHost: 'kavro.test', reservedInvitePaths: ['app'] };
const lookup = new Map([['bob', { id: 2, displayName: 'Bobby' }]]);

describe('parseMessageBody', () => {
  it('shows no text for the media-only placeholder or a message that is only a media link', () => {
    expect(parseMessageBody('\u200b', lookup, 1, settings)).toEqual({ embed: null, segments: [], mentionsMe: false });
    const only = parseMessageBody('https://tenor.com/a.gif', lookup, 1, settings);
    expect(only.segments).toEqual([]);
    expect(only.embed).toMatchObject({ type: 'media', isGif: true });
  });

  it('keeps the whole text with an invite, and never looks for mentions inside links', () => {
    const body = parseMessageBody(
      '@bob see https://kavro.test/@bob/x and https://kavro.test/abcde',
      lookup,
      2,
      settings,
    );
    expect(body.embed).toMatchObject({ type: 'invite', code: 'abcde' });
    expect(body.segments).toEqual([
      { type: 'mention', raw: '@bob', label: 'Bobby', userId: 2, special: null, isMe: true },
      { type: 'text', value: ' see ' },
      { type: 'link', value: 'https://kavro.test/@bob/x', url: 'https://kavro.test/@bob/x' },
      { type: 'text', value: ' and ' },
      { type: 'link', value: 'https://kavro.test/abcde', url: 'https://kavro.test/abcde' },
    ]);
    expect(body.mentionsMe).toBe(true);
    expect(parseMessageBody('hi @bob', lookup, 1, settings).mentionsMe).toBe(false);
  });
});
