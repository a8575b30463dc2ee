import { describe, expect, it } from 'vitest';
import {
  classifyMediaUrl,
  detectEmbed,
  inviteCodeFromLink,
  isEmptyContent,
  splitLinks,
  type ContentSettings,
} from './message-content';

const settings: ContentSettings = {
  gifHosts: ['tenor.com', 'giphy.com'],
  inviteHost: 'kavro.test',
  reservedInvitePaths: ['app', 'api', 'invite', 'login'],
};

const text = (value: string) => ({ type: 'text', value });
const link = (value: string) => ({ type: 'link', value, url: value });

describe('splitLinks', () => {
  it.each([
    ['empty text', '', []],
    ['no link', 'just words', [text('just words')]],
    [
      'a full stop after a link belongs to it',
      'see https://a.test/x. ok',
      [text('see '), link('https://a.test/x.'), text(' ok')],
    ],
    ['a closing bracket without a space belongs to it', '(https://a.test/p)', [text('('), link('https://a.test/p)')]],
    ['the scheme in any letter case', 'HTTP://A.test/Q', [link('HTTP://A.test/Q')]],
    [
      'quotes and angle brackets end a link',
      `"https://q.test/x"<b>`,
      [text('"'), link('https://q.test/x'), text('"<b>')],
    ],
    ['single quote ends a link', "'https://q.test'", [text("'"), link('https://q.test'), text("'")]],
    [
      'adjacent links split on white space',
      'https://a.test\nhttps://b.test',
      [link('https://a.test'), text('\n'), link('https://b.test')],
    ],
    ['other schemes and bare hosts stay text', 'ftp://x.test www.x.test', [text('ftp://x.test www.x.test')]],
    ['a scheme with nothing after it is no link', 'https:// x', [text('https:// x')]],
  ])('%s', (_name, input, expected) => {
    expect(splitLinks(input)).toEqual(expected);
  });
});

describe('classifyMediaUrl', () => {
  it.each([
    [
      'an upper-case JPG with a query is an image',
      'https://pics.test/a/photo.JPG?size=2',
      { kind: 'image', isGif: false },
    ],
    ['the same link over http is nothing', 'http://pics.test/a/photo.JPG?size=2', null],
    ['a png followed by a full stop is nothing', 'https://pics.test/a.png.', null],
    ['a png on a subdomain of a GIF host is a GIF', 'https://media.tenor.com/x.png', { kind: 'image', isGif: true }],
    ['the GIF host itself', 'https://giphy.com/x.webp', { kind: 'image', isGif: true }],
    [
      'a host that only ends in a GIF host name is not one',
      'https://nottenor.com/x.png',
      { kind: 'image', isGif: false },
    ],
    ['a .gif on any host is a GIF', 'https://pics.test/a.gif', { kind: 'image', isGif: true }],
    ['a video on a GIF host is a GIF', 'https://media.giphy.com/v.mp4', { kind: 'video', isGif: true }],
    ['a webm elsewhere is a plain video', 'https://pics.test/v.WEBM', { kind: 'video', isGif: false }],
    ['the fragment is not part of the path', 'https://pics.test/page#x.png', null],
    ['a path without a media extension', 'https://pics.test/a.pdf', null],
    ['not a URL', 'https://', null],
  ])('%s', (_name, url, expected) => {
    expect(classifyMediaUrl(url, settings)).toEqual(expected);
  });
});

describe('inviteCodeFromLink', () => {
  it.each([
    ['the invite path with a trailing slash', 'https://kavro.test/invite/AbCdE/', 'AbCdE'],
    ['a code at the root', 'https://kavro.test/AbCdE', 'AbCdE'],
    ['plain http and another port count', 'http://kavro.test:8080/xyz', 'xyz'],
    ['the host in capitals', 'https://KAVRO.test/abc', 'abc'],
    ['a reserved word in capitals', 'https://kavro.test/LOGIN', null],
    ['the reserved word is allowed after /invite/', 'https://kavro.test/invite/login', 'login'],
    ['a two-character code', 'https://kavro.test/ab', null],
    ['a 21-character code', `https://kavro.test/${'a'.repeat(21)}`, null],
    ['a second path segment', 'https://kavro.test/abc/def', null],
    ['a hyphen in the code', 'https://kavro.test/ab-cd', null],
    ['a subdomain of the invite host', 'https://www.kavro.test/abcde', null],
    ['another host', 'https://other.test/abcde', null],
    ['another scheme', 'ftp://kavro.test/abcde', null],
  ])('%s', (_name, url, expected) => {
    expect(inviteCodeFromLink(url, settings)).toBe(expected);
  });
});

describe('detectEmbed', () => {
  it.each([
    ['empty text', '', null],
    ['text without links', 'hello', null],
    [
      'a message that is only a media link shows no text',
      'https://pics.test/a.png',
      { type: 'media', url: 'https://pics.test/a.png', kind: 'image', isGif: false, textWithoutUrl: '' },
    ],
    [
      'an invite link after a GIF link wins and keeps the whole text',
      'https://tenor.com/x.gif join https://kavro.test/invite/abcde',
      {
        type: 'invite',
        url: 'https://kavro.test/invite/abcde',
        code: 'abcde',
        textWithoutUrl: 'https://tenor.com/x.gif join https://kavro.test/invite/abcde',
      },
    ],
    [
      'of two media links the first is embedded and removed once',
      ' look https://p.test/1.png and https://p.test/2.png ',
      {
        type: 'media',
        url: 'https://p.test/1.png',
        kind: 'image',
        isGif: false,
        textWithoutUrl: 'look  and https://p.test/2.png',
      },
    ],
    ['a png followed by a full stop gives no embed', 'see https://p.test/1.png.', null],
    ['an http picture gives no embed', 'http://p.test/1.png', null],
  ])('%s', (_name, input, expected) => {
    expect(detectEmbed(input, settings)).toEqual(expected);
  });

  it('a media link written twice is removed only once from the text', () => {
    const embed = detectEmbed('https://p.test/a.png https://p.test/a.png', settings);
    expect(embed).toMatchObject({ type: 'media', textWithoutUrl: 'https://p.test/a.png' });
  });
});

describe('isEmptyContent', () => {
  it.each([
    ['', true],
    ['\u200b', true],
    [' ', false],
    ['\u200bx', false],
  ])('%j → %s', (content, expected) => {
    expect(isEmptyContent(content)).toBe(expected);
  });
});
