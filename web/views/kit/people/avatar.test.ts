import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Avatar from './Avatar.svelte';
import { avatarHue, avatarInitial, statusDotSize, type AvatarUser } from './avatar';
import { setPictureSource } from './picture-source';
import StatusDot from './StatusDot.svelte';

describe('avatar helpers', () => {
  it.each([
    [{ display_name: 'ada', username: 'lovelace' }, 'A'],
    [{ display_name: '', username: 'bob' }, 'B'],
    [{ display_name: null, username: '' }, '?'],
    [{ display_name: '  zoë ', username: 'z' }, 'Z'],
    [{ display_name: '😀 smile', username: 's' }, '😀'],
    [{ display_name: 'ıris', username: 'i' }, 'I'],
  ])('the initial of %j is %s', (user, expected) => {
    expect(avatarInitial(user)).toBe(expected);
  });

  it.each([
    [0, 0],
    [1, 47],
    [8, 16],
    [-1, 313],
    ['42', 174],
    ['x', 0],
  ])('the hue of id %j is %d', (id, expected) => {
    expect(avatarHue(id)).toBe(expected);
  });

  it.each([
    [12, 8],
    [28, 9],
    [36, 12],
    [80, 27],
  ])('a %d px avatar has a %d px status dot', (size, expected) => {
    expect(statusDotSize(size)).toBe(expected);
  });
});

describe('StatusDot', () => {
  let dot: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (dot) unmount(dot);
    dot = null;
  });

  it.each([
    ['online', 'dot--online', 'online'],
    ['dnd', 'dot--dnd', 'dnd'],
    ['invisible', 'dot--offline', 'invisible'],
    ['', 'dot--offline', 'offline'],
  ])('status %j takes %s and the label %s', (status, cls, label) => {
    dot = mount(StatusDot, { target: document.body, props: { status, size: 10 } });
    const el = document.querySelector<HTMLElement>('.dot')!;
    expect(el.classList.contains(cls)).toBe(true);
    expect(el.getAttribute('aria-label')).toBe(label);
    expect(el.style.width).toBe('10px');
  });
});

describe('Avatar', () => {
  let avatar: ReturnType<typeof mount> | null = null;
  const base: AvatarUser = { id: 3, username: 'mira', display_name: 'Mira', avatar_url: null, status: 'idle' };
  const show = (user: AvatarUser, props: Record<string, unknown> = {}) => {
    avatar = mount(Avatar, { target: document.body, props: { user, ...props } });
    flushSync();
  };
  const img = (): HTMLImageElement | null => document.querySelector('.avatar img');
  const initial = (): string | undefined => document.querySelector('.avatar .initial')?.textContent ?? undefined;

  afterEach(() => {
    if (avatar) unmount(avatar);
    avatar = null;
    setPictureSource((address) => address);
  });

  it('shows the initials on the user colour, with a status dot a third of its size', () => {
    show(base, { size: 48 });
    expect(initial()).toBe('M');
    expect(document.querySelector<HTMLElement>('.avatar')!.style.getPropertyValue('--avatar-bg')).toBe(
      'hsl(141, 60%, 28%)',
    );
    const dot = document.querySelector<HTMLElement>('.dot')!;
    expect(dot.classList.contains('dot--idle')).toBe(true);
    expect(dot.style.width).toBe('16px');
  });

  it('hides the dot when asked to or when the status is empty', () => {
    show(base, { showStatus: false });
    expect(document.querySelector('.dot')).toBeNull();
    unmount(avatar!);
    show({ ...base, status: '' });
    expect(document.querySelector('.dot')).toBeNull();
  });

  it('shows the initials until the media rule can resolve the address, then the picture', () => {
    let token: string | null = null;
    const resolve = (address: string): string => (token ? `https://chat.test${address}?token=${token}` : '');
    setPictureSource(resolve);
    show({ ...base, avatar_url: '/api/media/17' });
    expect(img()).toBeNull();
    expect(initial()).toBe('M');
    token = 'abc';
    setPictureSource(resolve);
    flushSync();
    expect(img()?.getAttribute('src')).toBe('https://chat.test/api/media/17?token=abc');
    expect(img()?.getAttribute('loading')).toBe('lazy');
  });

  it('falls back to the initials when the picture fails, and tries again for a new address', () => {
    let token = 'one';
    const resolve = (address: string): string => `${address}?token=${token}`;
    setPictureSource(resolve);
    show({ ...base, avatar_url: '/api/media/5' });
    img()!.dispatchEvent(new Event('error'));
    flushSync();
    expect(img()).toBeNull();
    expect(initial()).toBe('M');
    token = 'two';
    setPictureSource(resolve);
    flushSync();
    expect(img()?.getAttribute('src')).toBe('/api/media/5?token=two');
  });

  it('draws the speaking ring', () => {
    show(base, { speaking: true });
    expect(document.querySelector('.avatar')!.classList.contains('speaking')).toBe(true);
  });
});
