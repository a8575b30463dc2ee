// The composer with a conversation target the test plays; the page's chat socket is a fake.
import { flushSync, mount, tick, unmount } from 'svelte';
import { get, readable, writable, type Writable } from 'svelte/store';
import * as sockets from '$core/api/sockets';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Message, SlashCommand } from '$core/records';
import { resetAccountStores, toasts, user } from '$core/stores';
import { startComposerCooldown } from '../../messaging/send-rate';
import { me, stored } from '$core/testing/records';
import Composer from './Composer.svelte';
import { resetComposerDrafts } from './composer-drafts';
import type { HeldMessage } from '../../timeline/outbox';
import type { ComposerTarget } from './composer-target';
import type { SlashCommandSource } from './slash-commands';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

type Send = ComposerTarget['send'];

function targetFor(key: string, send: Send): ComposerTarget {
  return {
    draftKey: key,
    placeholder: `Message ${key}`,
    typing: { kind: 'dm', id: 2 },
    mentionCandidates: [],
    replyName: () => 'Ada',
    send,
  };
}

let composer: ReturnType<typeof Composer> | null = null;
const props = $state<{ target: ComposerTarget }>({ target: targetFor('dm:2', async () => null) });
let send: ReturnType<typeof vi.fn<Send>>;
// Each test starts well past the send-rate window of the one before.
let clock = Date.UTC(2030, 0, 1);

const field = (): HTMLTextAreaElement => document.querySelector('textarea')!;

function type(text: string): void {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  field().dispatchEvent(event);
  flushSync();
  return event;
}

const settle = async (): Promise<void> => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};

// File reads finish on a real task, not a microtask.
const settleReads = async (): Promise<void> => {
  await vi.waitFor(() => expect(chat.sent('media:upload').length).toBeGreaterThan(uploadsSeen));
  uploadsSeen = chat.sent('media:upload').length;
  flushSync();
};
let uploadsSeen = 0;

const picture = (name: string): File => new File(['png'], name, { type: 'image/png' });
const pill = (): string | undefined => document.querySelector('.pill .counter')?.textContent ?? undefined;

beforeEach(() => {
  clock += 60_000;
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(clock);
  resetAccountStores();
  resetComposerDrafts();
  chat.socket.emitted.length = 0;
  (sockets.connectionState as Writable<sockets.ConnectionState>).set('connected');
  (sockets.connectionStatus as Writable<sockets.ConnectionStatus>).set('connected');
  uploadsSeen = 0;
  toasts.clear();
  user.set(me);
  send = vi.fn<Send>(async (text) => stored(99, me.id, text));
  props.target = targetFor('dm:2', send);
  composer = mount(Composer, { target: document.body, props });
  flushSync();
});

afterEach(() => {
  if (composer) unmount(composer);
  composer = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('keys', () => {
  it('Enter sends the trimmed text and empties the field; Shift+Enter only breaks the line', async () => {
    type('  hello ');
    expect(press('Enter', { shiftKey: true }).defaultPrevented).toBe(false);
    expect(send).not.toHaveBeenCalled();
    expect(press('Enter').defaultPrevented).toBe(true);
    await settle();
    expect(send).toHaveBeenCalledWith('hello', { replyToId: null, mediaIds: [] });
    expect(field().value).toBe('');
  });

  it('sends nothing for blank text and keeps it', async () => {
    type('   ');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('   ');
  });
});

describe('limits', () => {
  it('refuses text over 5,000 characters and keeps it; 5,000 go', async () => {
    type('x'.repeat(5_001));
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toHaveLength(5_001);
    expect(get(toasts).map((t) => t.message)).toEqual(['Message is too long. Limit: 5000 characters.']);
    type('x'.repeat(5_000));
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('sends nothing during the cooldown, keeps the draft and shows the seconds left', async () => {
    startComposerCooldown(3_000);
    flushSync();
    type('wait for it');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('wait for it');
    expect(document.querySelector('[role="status"] .left')?.textContent).toBe('3s');
    vi.advanceTimersByTime(3_000);
    flushSync();
    expect(document.querySelector('[role="status"] .left')).toBeNull();
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('wait for it', { replyToId: null, mediaIds: [] });
  });

  it('starts the cooldown on the eighth send within the window instead of sending', async () => {
    for (let i = 1; i <= 8; i++) {
      type(`m${i}`);
      press('Enter');
      await settle();
    }
    expect(send).toHaveBeenCalledTimes(7);
    expect(field().value).toBe('m8');
    expect(document.querySelector('[role="status"] .left')?.textContent).toBe('3s');
  });
});

describe('drafts', () => {
  const reply: Message = stored(40, 2, 'the question');

  it('keep each conversation its own text and reply target across switches', () => {
    type('half a thought');
    composer!.setReply(reply);
    flushSync();
    props.target = targetFor('dm:3', send);
    flushSync();
    expect(field().value).toBe('');
    expect(document.querySelector('.reply-pill')).toBeNull();
    type('to someone else');
    props.target = targetFor('dm:2', send);
    flushSync();
    expect(field().value).toBe('half a thought');
    expect(document.querySelector('.reply-pill')?.textContent).toContain('Replying to Ada');
    props.target = targetFor('dm:3', send);
    flushSync();
    expect(field().value).toBe('to someone else');
  });

  it('come back as typed, with the reply target, when the send fails', async () => {
    send.mockResolvedValueOnce(null);
    composer!.setReply(reply);
    type('  answer  ');
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('answer', { replyToId: 40, mediaIds: [] });
    expect(field().value).toBe('  answer  ');
    expect(document.querySelector('.reply-pill')).not.toBeNull();
  });

  it('stay as written while the chat socket is down: the composer says at once the message was not sent', async () => {
    const state = sockets.connectionState as Writable<sockets.ConnectionState>;
    state.set('reconnecting');
    composer!.setReply(reply);
    type('  still here  ');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('  still here  ');
    expect(document.querySelector('.reply-pill')).not.toBeNull();
    expect(document.querySelector('[role="alert"]')?.textContent?.trim()).toBe("Couldn't send message.");
    state.set('connected');
    flushSync();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('still here', { replyToId: 40, mediaIds: [] });
  });

  it('go whole to be held while the chat socket is down, each on its own, and the field is free for the next', async () => {
    const list = writable<readonly HeldMessage[]>([]);
    const retry = vi.fn();
    const discard = vi.fn();
    send.mockResolvedValue('held');
    props.target = { ...targetFor('dm:2', send), held: { list, retry, discard } };
    flushSync();
    (sockets.connectionState as Writable<sockets.ConnectionState>).set('reconnecting');
    (sockets.connectionStatus as Writable<sockets.ConnectionStatus>).set('lost');
    flushSync();
    expect(document.querySelector('.connection')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      "Connection lost. Reconnecting… Messages you send now go out once it's back.",
    );
    const file = picture('a.png');
    composer!.addFiles([file]);
    type('sent while offline 1');
    press('Enter');
    await settle();
    type('sent while offline 2');
    press('Enter');
    await settle();
    expect(send.mock.calls).toEqual([
      ['sent while offline 1', { replyToId: null, mediaIds: [], files: [file] }],
      ['sent while offline 2', { replyToId: null, mediaIds: [], files: [] }],
    ]);
    expect(field().value).toBe('');
    expect(chat.sent('media:upload')).toEqual([]);
    expect(document.querySelector('[role="alert"]')).toBeNull();

    const row = (id: string, place: string, text: string, state: HeldMessage['state'], error: string | null = null) =>
      ({ id, place, text, files: 0, state, error }) satisfies HeldMessage;
    list.set([
      { ...row('a', 'dm:2', 'sent while offline 1', 'waiting'), files: 1 },
      row('b', 'dm:2', 'sent while offline 2', 'refused', 'You are not friends'),
      row('c', 'dm:3', 'elsewhere', 'waiting'),
    ]);
    flushSync();
    const rows = [...document.querySelectorAll('ul[aria-label="Not sent yet"] li')];
    expect(rows.map((li) => [li.querySelector('.text')?.textContent, li.querySelector('.state')?.textContent])).toEqual([
      ['sent while offline 1', 'Waiting to send'],
      ['sent while offline 2', 'You are not friends'],
    ]);
    expect(rows[0].querySelector('[aria-label="Retry"]')).toBeNull();
    rows[0].querySelector<HTMLButtonElement>('[aria-label="Discard"]')!.click();
    rows[1].querySelector<HTMLButtonElement>('[aria-label="Retry"]')!.click();
    expect(discard.mock.calls).toEqual([['a']]);
    expect(retry.mock.calls).toEqual([['b']]);

    (sockets.connectionState as Writable<sockets.ConnectionState>).set('connected');
    (sockets.connectionStatus as Writable<sockets.ConnectionStatus>).set('connected');
    flushSync();
    expect(document.querySelector('.connection')).toBeNull();
  });

  it('of a send that fails after the user moved on go back to where they were written', async () => {
    let fail: (value: null) => void = () => undefined;
    send.mockImplementationOnce(() => new Promise((resolve) => (fail = resolve)));
    type('for two');
    press('Enter');
    await settle();
    props.target = targetFor('dm:3', send);
    flushSync();
    fail(null);
    await settle();
    expect(field().value).toBe('');
    props.target = targetFor('dm:2', send);
    flushSync();
    expect(field().value).toBe('for two');
  });
});

describe('attachments', () => {
  it('upload one after another with a counter, then go with the message', async () => {
    composer!.addFiles([picture('a.png'), picture('b.png')]);
    flushSync();
    expect(document.querySelector('.tray .count')?.textContent).toBe('2/10');
    press('Enter');
    await settleReads();
    expect(pill()).toBe('(1/2)');
    expect(chat.sent('media:upload')).toHaveLength(1);
    chat.reply('media:upload', { mediaId: 11 });
    await settleReads();
    expect(pill()).toBe('(2/2)');
    chat.reply('media:upload', { mediaId: 12 });
    await vi.waitFor(() => expect(send).toHaveBeenCalledWith('', { replyToId: null, mediaIds: [11, 12] }));
    await settle();
    expect(document.querySelector('.tray')).toBeNull();
    expect(document.querySelector('.pill')).toBeNull();
  });

  it('come back with the text when an upload fails, and the message is not sent', async () => {
    composer!.addFiles([picture('a.png')]);
    type('look');
    press('Enter');
    await settleReads();
    chat.reply('media:upload', { error: 'Storage is full.' });
    await vi.waitFor(() => expect(get(toasts).map((t) => t.message)).toEqual(['Storage is full.']));
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('look');
    expect(document.querySelector('.tray .count')?.textContent).toBe('1/10');
  });

  it('take ten of eleven with the limit toast, and none when full', () => {
    composer!.addFiles(Array.from({ length: 11 }, (_, i) => picture(`${i}.png`)));
    composer!.addFiles([picture('more.png')]);
    flushSync();
    expect(document.querySelector('.tray .count')?.textContent).toBe('10/10');
    expect(get(toasts).map((t) => t.message)).toEqual([
      'You can attach at most 10 files per message.',
      'You can attach at most 10 files per message.',
    ]);
  });
});

describe('mentions', () => {
  const person = (id: number, username: string, display_name: string | null = null) => ({
    id,
    username,
    display_name,
    avatar_url: null,
  });
  const names = (): string[] =>
    [...document.querySelectorAll('[role="listbox"][aria-label="@"] [role="option"] .name')].map((n) => n.textContent ?? '');
  const selected = (): string | undefined =>
    document.querySelector('[aria-label="@"] [role="option"][aria-selected="true"] .name')?.textContent ?? undefined;

  beforeEach(async () => {
    props.target = {
      ...targetFor('chan:9', send),
      mentionCandidates: [person(2, 'ada', 'Ada'), person(3, 'alan'), person(4, 'bo')],
    };
    await settle();
    field().focus();
  });

  it('arrows wrap, Enter puts the handle in without sending, and a new query starts at the first', async () => {
    type('hi @a');
    expect(names()).toEqual(['Ada', 'alan']);
    expect(selected()).toBe('Ada');
    expect(press('ArrowUp').defaultPrevented).toBe(true);
    expect(selected()).toBe('alan');
    press('ArrowDown');
    press('ArrowDown');
    expect(selected()).toBe('alan');
    type('hi @al');
    expect(selected()).toBe('alan');
    type('hi @');
    expect(selected()).toBe('Ada');
    press('ArrowDown');
    expect(press('Enter').defaultPrevented).toBe(true);
    await settle();
    expect(field().value).toBe('hi @alan ');
    expect(names()).toEqual([]);
    expect(send).not.toHaveBeenCalled();
  });

  it('Escape hides the list until the query changes; the mouse picks without leaving the field', async () => {
    type('@b');
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(names()).toEqual([]);
    expect(press('Enter').defaultPrevented).toBe(true);
    expect(send).toHaveBeenCalledTimes(1);
    type('@a');
    expect(names()).toEqual(['Ada', 'alan']);
    const option = document.querySelectorAll<HTMLElement>('[aria-label="@"] [role="option"]')[1];
    option.dispatchEvent(new MouseEvent('mouseenter'));
    flushSync();
    expect(selected()).toBe('alan');
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    option.dispatchEvent(down);
    await settle();
    expect(down.defaultPrevented).toBe(true);
    expect(field().value).toBe('@alan ');
    expect(document.activeElement).toBe(field());
  });
});

describe('slash commands', () => {
  const offered = (name: string, bot_id = 4): SlashCommand => ({
    bot_id,
    name,
    description: `${name} it`,
    bot_username: 'helper',
    bot_name: 'Helper',
    bot_avatar_url: null,
  });
  const commands = ['ping', 'pin', 'pick', 'poll', 'play', 'pause', 'purge', 'pong', 'weather'].map((n) => offered(n));
  let invoke: ReturnType<typeof vi.fn<SlashCommandSource['invoke']>>;
  let list: ReturnType<typeof vi.fn<SlashCommandSource['commands']>>;
  let refreshed: number[];

  const rows = (): string[] =>
    [...document.querySelectorAll('[role="listbox"][aria-label="Commands"] [role="option"] .name')].map(
      (n) => n.textContent ?? '',
    );
  const active = (): string | undefined =>
    document.querySelector('[role="option"][aria-selected="true"] .name')?.textContent ?? undefined;

  beforeEach(async () => {
    invoke = vi.fn<SlashCommandSource['invoke']>(async () => true);
    refreshed = [];
    list = vi.fn<SlashCommandSource['commands']>((serverId) => ({
      ...readable(commands),
      refreshIfStale: () => void refreshed.push(serverId),
    }));
    props.target = {
      ...targetFor('chan:9', send),
      serverId: 3,
      slash: { source: { commands: list, invoke }, serverId: 3, channelId: 9 },
    };
    await settle();
  });

  it("watches the server's commands, another server's when the server changes", async () => {
    expect(list).toHaveBeenCalledWith(3);
    props.target = { ...props.target, slash: { source: { commands: list, invoke }, serverId: 3, channelId: 10 } };
    await settle();
    expect(list).toHaveBeenCalledTimes(1);
    props.target = {
      ...props.target,
      serverId: 5,
      slash: { source: { commands: list, invoke }, serverId: 5, channelId: 11 },
    };
    await settle();
    expect(list).toHaveBeenLastCalledWith(5);
  });

  it('asks for a fresh list each time a slash is typed anew, not on every key after it', () => {
    type('/');
    type('/po');
    type('/pol');
    expect(refreshed).toEqual([3]);
    type('hello');
    type('/');
    expect(refreshed).toEqual([3, 3]);
  });

  it('a lone slash shows the first eight; a word narrows them by their beginning', () => {
    type('/');
    expect(rows()).toEqual(['/ping', '/pin', '/pick', '/poll', '/play', '/pause', '/purge', '/pong']);
    type('/PI');
    expect(rows()).toEqual(['/ping', '/pin', '/pick']);
    type('/pi x');
    expect(rows()).toEqual([]);
  });

  it('arrows wrap; narrowing past the highlight goes back to the first; Enter picks', async () => {
    type('/pi');
    expect(active()).toBe('/ping');
    expect(press('ArrowUp').defaultPrevented).toBe(true);
    expect(active()).toBe('/pick');
    type('/pin');
    expect(rows()).toEqual(['/ping', '/pin']);
    expect(active()).toBe('/ping');
    press('ArrowDown');
    expect(active()).toBe('/pin');
    press('ArrowDown');
    expect(active()).toBe('/ping');
    press('ArrowDown');
    expect(press('Tab').defaultPrevented).toBe(true);
    await settle();
    expect(field().value).toBe('/pin ');
    expect(rows()).toEqual([]);
    expect(send).not.toHaveBeenCalled();
  });

  it('Escape is taken by the popup: text, reply and files stay', () => {
    composer!.setReply(stored(40, 2, 'q'));
    composer!.addFiles([picture('a.png')]);
    type('/po');
    expect(press('Escape').defaultPrevented).toBe(true);
    flushSync();
    expect(field().value).toBe('/po');
    expect(document.querySelector('.reply-pill')).not.toBeNull();
    expect(document.querySelector('.tray')).not.toBeNull();
    expect(rows()).toEqual(['/poll', '/pong']);
  });

  it('a sent command goes to its bot with the rest of the text, and nothing is sent as a message; Enter on a bare word picks first', async () => {
    type('/Ping   hello there ');
    press('Enter');
    await settle();
    expect(invoke).toHaveBeenCalledWith({
      serverId: 3,
      channelId: 9,
      botId: 4,
      command: 'ping',
      options: { text: 'hello there' },
    });
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('');
    type('/weather');
    press('Enter');
    await settle();
    expect(field().value).toBe('/weather ');
    expect(invoke).toHaveBeenCalledTimes(1);
    press('Enter');
    await settle();
    expect(invoke).toHaveBeenLastCalledWith({ serverId: 3, channelId: 9, botId: 4, command: 'weather', options: {} });
  });

  it('a failed command puts the text back', async () => {
    let answer: (ok: boolean) => void = () => undefined;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    type('/ping hi');
    press('Enter');
    await settle();
    expect(field().value).toBe('');
    answer(false);
    await settle();
    expect(field().value).toBe('/ping hi');
  });

  it('a slash text that names no command is an ordinary message', async () => {
    type('/shrug ok');
    press('Enter');
    await settle();
    expect(invoke).not.toHaveBeenCalled();
    expect(send).toHaveBeenCalledWith('/shrug ok', { replyToId: null, mediaIds: [] });
  });
});
