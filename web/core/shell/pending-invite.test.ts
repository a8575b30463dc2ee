import { describe, expect, it, vi } from 'vitest';
import { memoryStorage, refusing, storageContents } from '../testing/memory-storage';
import { capturePendingInvite, parseInviteCode, takePendingInvite } from './pending-invite';

describe('parseInviteCode', () => {
  it.each([
    ['abc123', 'abc123'],
    ['  Xy9Q  ', 'Xy9Q'],
    ['KAVRO://INVITE/AbC123', 'AbC123'],
    ['kavro://AbC123', 'AbC123'],
    ['https://chat.kavro.test/invite/AbC123', 'AbC123'],
    ['HTTP://chat.kavro.test/invite/AbC123/', 'AbC123'],
    ['https://chat.kavro.test/invite/AbC123#Zz9', 'Zz9'],
    ['', null],
    ['   ', null],
    [null, null],
    ['ab', null],
    ['a'.repeat(20), 'a'.repeat(20)],
    ['a'.repeat(21), null],
    ['https://chat.kavro.test/invite/abc-def', null],
    ['çok123', null],
  ])('%j gives %j', (text, code) => {
    expect(parseInviteCode(text)).toBe(code);
  });
});

function page(href: string) {
  const history = { state: { tab: 1 }, replaceState: vi.fn() };
  const storage = memoryStorage();
  return { env: { location: { href }, history, storage: () => storage }, history, storage };
}

describe('capturing a pending invite from the address', () => {
  it('stores the code and keeps the other parameter and the fragment as written', () => {
    const { env, history, storage } = page(
      'https://chat.kavro.test/app?invite=https%3A%2F%2Fchat.kavro.test%2Finvite%2FAbC123&q=a%20b#frag',
    );
    capturePendingInvite(env);
    expect(storageContents(storage)).toEqual({ 'kavro.pendingInvite': 'AbC123' });
    expect(history.replaceState).toHaveBeenCalledWith({ tab: 1 }, '', '/app?q=a%20b#frag');
  });

  it('an invalid value stores nothing but still leaves the address', () => {
    const { env, history, storage } = page('https://chat.kavro.test/?invite=%3F%3F');
    capturePendingInvite(env);
    expect(storageContents(storage)).toEqual({});
    expect(history.replaceState).toHaveBeenCalledWith({ tab: 1 }, '', '/');
  });

  it('an address without the parameter is left alone', () => {
    const { env, history, storage } = page('https://chat.kavro.test/?q=1');
    capturePendingInvite(env);
    expect(history.replaceState).not.toHaveBeenCalled();
    expect(storageContents(storage)).toEqual({});
  });

  it('refused storage and history are ignored', () => {
    const { env, history } = page('https://chat.kavro.test/?invite=AbC123');
    history.replaceState.mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => capturePendingInvite({ ...env, storage: refusing })).not.toThrow();
    expect(() => capturePendingInvite({ ...env, location: { href: 'not a url' } })).not.toThrow();
  });
});

describe('taking the pending invite', () => {
  it('returns the code once and removes it', () => {
    const storage = memoryStorage({ 'kavro.pendingInvite': 'AbC123', other: '1' });
    expect(takePendingInvite(() => storage)).toBe('AbC123');
    expect(takePendingInvite(() => storage)).toBeNull();
    expect(storageContents(storage)).toEqual({ other: '1' });
  });

  it('refused storage counts as no code', () => {
    expect(takePendingInvite(refusing)).toBeNull();
  });
});
