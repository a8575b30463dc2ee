import { writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { Channel, ChatTarget, Conversation, FriendRow, GroupConversation, User } from '$core/records';
import { FakeSocket } from '$core/testing/fake-socket';
import { flush } from '$core/testing/ack-socket';
import { groupRow, me } from '$core/testing/records';
import type { NotificationTarget } from './notification-rules';
import { createNotifications } from './notifications';
import type { SoundName } from '$core/sounds';

const ME: User = { ...me, username: 'mia', display_name: 'Mia Moon' };
const BEN: FriendRow = { ...me, id: 2, username: 'ben', display_name: 'Ben Bo', online: true, nickname: null };
const LOUNGE: Channel = {
  id: 30,
  type: 'text',
  name: 'general',
  topic: null,
  slowmode_seconds: 0,
  nsfw: false,
  user_limit: 0,
  category_id: null,
};

interface World {
  focused?: boolean;
  activeChat?: ChatTarget | null;
  activeServerId?: number | null;
  activeChannelId?: number | null;
  status?: User['status'];
  muted?: boolean;
  hideNotifications?: boolean;
  permission?: 'granted' | 'denied';
}

// The notifications module on fakes: what it played, rang, showed and opened.
function world(w: World = {}) {
  const socket = new FakeSocket();
  socket.open();
  const played: SoundName[] = [];
  const shown: { title: string; body: string; click: () => void }[] = [];
  const opened: NotificationTarget[] = [];
  const ringing: string[] = [];
  let clock = 100_000;
  let onFocus: (focused: boolean) => void = () => undefined;
  const muted = writable(w.muted ?? false);
  const incomingCall = writable<{ callerId: number; callerName: string } | null>(null);
  const stores = {
    user: writable<User | null>({ ...ME, status: w.status ?? 'online' }),
    friends: writable<readonly FriendRow[]>([BEN]),
    conversations: writable<readonly Conversation[]>([{ ...(groupRow(7) as GroupConversation), name: 'Trip' }]),
    activeChat: writable<ChatTarget | null>(w.activeChat ?? null),
    activeServerId: writable<number | null>(w.activeServerId ?? null),
    activeChannelId: writable<number | null>(w.activeChannelId ?? null),
    channelsByServer: writable({ 9: [LOUNGE] }),
  };
  const notifications = createNotifications({
    sounds: {
      playSound: async (name) => void played.push(name),
      startRingtone: () => {
        ringing.push('ring');
        return () => ringing.push('stop');
      },
      preloadSounds: () => undefined,
    },
    notificationsMuted: muted,
    hideNotifications: writable(w.hideNotifications ?? false),
    incomingCall,
    stores,
    facility: {
      granted: () => w.permission !== 'denied',
      request: async () => w.permission ?? 'granted',
      show: (title, body, click) => void shown.push({ title, body, click }),
    },
    trackFocus: (change) => {
      onFocus = change;
      return () => (onFocus = () => undefined);
    },
    open: (target) => void opened.push(target),
    now: () => clock,
  });
  void notifications.initNotifications();
  onFocus(w.focused ?? false);
  const unbind = notifications.bindNotificationEvents(socket.asSocket());
  return {
    socket,
    played,
    shown,
    opened,
    ringing,
    incomingCall,
    stores,
    unbind,
    notifications,
    later: (ms: number) => (clock += ms),
    focus: (on: boolean) => onFocus(on),
    // Fires a push and lets the permission check settle; what came of it.
    async push(event: string, payload: unknown) {
      this.socket.fire(event, payload);
      await flush();
      return { sounds: [...played], shown: shown.map(({ title, body }) => `${title} | ${body}`) };
    },
  };
}

const dm = (content: string, extra: Record<string, unknown> = {}) => ({
  senderId: 2,
  recipientId: 1,
  message: { id: 1, sender_id: 2, content, has_media: false, ...extra },
});
const inGroup = (content: string, extra: Record<string, unknown> = {}, senderId = 2) => ({
  groupId: 7,
  senderId,
  message: { id: 1, sender_id: senderId, content, has_media: false, ...extra },
});
const inChannel = (content: string, senderId = 2) => ({
  channelId: 30,
  serverId: 9,
  senderId,
  message: { id: 1, sender_id: senderId, content },
});
// A bot's or a webhook's post as the service pushes it: no member is its sender.
const integrationPost = (
  content: string,
  author: { bot_id: number | null; webhook_id: number | null; name: string },
) => ({
  channelId: 30,
  serverId: 9,
  senderId: null,
  message: {
    id: 1,
    sender_id: null,
    bot_id: author.bot_id,
    webhook_id: author.webhook_id,
    sender_username: author.name,
    sender_display_name: author.name,
    content,
  },
});

describe('the notification rules', () => {
  const benChat: ChatTarget = { kind: 'dm', userId: 2 };
  interface Case {
    name: string;
    world: World;
    event: string;
    payload: unknown;
    sounds: SoundName[];
    shown: string[];
  }
  const cases: Case[] = [
    {
      name: 'a direct message in the background: sound and pop-up',
      world: { activeChat: { kind: 'dm', userId: 7 } },
      event: 'message:received',
      payload: dm('  hi there  '),
      sounds: ['message'],
      shown: ['Ben Bo | hi there'],
    },
    {
      name: 'focused with another chat open: the sound only',
      world: { focused: true, activeChat: { kind: 'dm', userId: 7 } },
      event: 'message:received',
      payload: dm('hi'),
      sounds: ['message'],
      shown: [],
    },
    {
      name: 'focused with that chat open: nothing',
      world: { focused: true, activeChat: benChat },
      event: 'message:received',
      payload: dm('hi'),
      sounds: [],
      shown: [],
    },
    {
      name: 'focused with that chat last opened but a server shown: the sound only',
      world: { focused: true, activeChat: benChat, activeServerId: 9 },
      event: 'message:received',
      payload: dm('hi'),
      sounds: ['message'],
      shown: [],
    },
    {
      name: 'that chat open but the window in the background: sound and pop-up',
      world: { activeChat: benChat },
      event: 'message:received',
      payload: dm('hi'),
      sounds: ['message'],
      shown: ['Ben Bo | hi'],
    },
    {
      name: 'do not disturb: nothing',
      world: { status: 'dnd' },
      event: 'message:received',
      payload: dm('hi'),
      sounds: [],
      shown: [],
    },
    {
      name: 'all notifications muted: nothing',
      world: { muted: true },
      event: 'message:received',
      payload: dm('hi'),
      sounds: [],
      shown: [],
    },
    {
      name: 'streamer mode hiding notifications: the sound only',
      world: { hideNotifications: true },
      event: 'message:received',
      payload: dm('hi'),
      sounds: ['message'],
      shown: [],
    },
    {
      name: 'no permission: the sound only',
      world: { permission: 'denied' },
      event: 'message:received',
      payload: dm('hi'),
      sounds: ['message'],
      shown: [],
    },
    {
      name: 'a call log: nothing',
      world: {},
      event: 'message:received',
      payload: dm('', { call_meta: { status: 'missed', duration: 0 } }),
      sounds: [],
      shown: [],
    },
    {
      name: 'my own message from another device: nothing',
      world: {},
      event: 'message:received',
      payload: { senderId: 1, message: { id: 1, content: 'me' } },
      sounds: [],
      shown: [],
    },
    {
      name: 'only media: "[medya]"',
      world: {},
      event: 'message:received',
      payload: dm(' ', { has_media: true }),
      sounds: ['message'],
      shown: ['Ben Bo | [medya]'],
    },
    {
      name: 'neither text nor media: "Yeni mesaj"',
      world: {},
      event: 'message:received',
      payload: dm(''),
      sounds: ['message'],
      shown: ['Ben Bo | Yeni mesaj'],
    },
    {
      name: 'a group message, even in the background: nothing',
      world: {},
      event: 'group:message:received',
      payload: inGroup('plans?'),
      sounds: [],
      shown: [],
    },
    {
      name: 'a server channel message without a mention: nothing, also in the background',
      world: {},
      event: 'channel:message:received',
      payload: inChannel('lunch?'),
      sounds: [],
      shown: [],
    },
    {
      name: 'a server channel message to @Everyone: the channel named',
      world: {},
      event: 'channel:message:received',
      payload: inChannel('@Everyone lunch?'),
      sounds: ['message'],
      shown: ['Ben Bo • #general | @Everyone lunch?'],
    },
    {
      name: 'an announcement webhook to @everyone: named as the webhook',
      world: {},
      event: 'channel:message:received',
      payload: integrationPost('@everyone we ship today', { bot_id: null, webhook_id: 5, name: 'Announcements' }),
      sounds: ['message'],
      shown: ['Announcements • #general | @everyone we ship today'],
    },
    {
      name: 'a bot mentioning me: named as the bot',
      world: {},
      event: 'channel:message:received',
      payload: integrationPost('thanks @mia', { bot_id: 3, webhook_id: null, name: 'Herald' }),
      sounds: ['message'],
      shown: ['Herald • #general | thanks @mia'],
    },
    {
      name: 'a bot post without a mention: nothing',
      world: {},
      event: 'channel:message:received',
      payload: integrationPost('rolled 4', { bot_id: 3, webhook_id: null, name: 'Herald' }),
      sounds: [],
      shown: [],
    },
    {
      name: 'my own channel message to @everyone: nothing',
      world: {},
      event: 'channel:message:received',
      payload: inChannel('@everyone hi', 1),
      sounds: [],
      shown: [],
    },
    {
      name: 'my display name mentioned, in a channel of no known server',
      world: {},
      event: 'channel:message:received',
      payload: { channelId: 31, message: { id: 1, sender_id: 4, content: 'ask @mia moon' } },
      sounds: ['message'],
      shown: ['Kullanıcı #4 • #kanal #31 | ask @mia moon'],
    },
    {
      name: 'a mention in the open channel of a focused window: nothing',
      world: { focused: true, activeChannelId: 30 },
      event: 'channel:message:received',
      payload: inChannel('@mia look'),
      sounds: [],
      shown: [],
    },
    {
      name: 'a friend request',
      world: {},
      event: 'friend:request:received',
      payload: { from: { username: 'cem', display_name: '' } },
      sounds: ['message'],
      shown: ['Arkadaşlik isteği | cem sana arkadaşlik isteği gönderdi.'],
    },
    {
      name: 'a friend request from nobody known',
      world: { hideNotifications: false },
      event: 'friend:request:received',
      payload: {},
      sounds: ['message'],
      shown: ['Arkadaşlik isteği | Bir kullanıcı sana arkadaşlik isteği gönderdi.'],
    },
  ];

  it.each(cases)('$name', async (c) => {
    const t = world(c.world);
    expect(await t.push(c.event, c.payload)).toEqual({ sounds: c.sounds, shown: c.shown });
  });

  it('throttles one key for 1,500 ms, and cuts a long body to 137 characters and "..."', async () => {
    const t = world();
    await t.push('message:received', dm('x'.repeat(141)));
    t.later(1_000);
    await t.push('message:received', dm('again'));
    t.later(600);
    const third = await t.push('message:received', dm('y'.repeat(140)));
    expect(third.sounds).toEqual(['message', 'message']);
    expect(third.shown).toEqual([`Ben Bo | ${'x'.repeat(137)}...`, `Ben Bo | ${'y'.repeat(140)}`]);
  });

  it('rings for a call without the message sound, and stops the ring when the call stops ringing', async () => {
    const t = world();
    t.incomingCall.set({ callerId: 2, callerName: 'ben' });
    await flush();
    expect(t.ringing).toEqual(['ring']);
    expect(t.played).toEqual([]);
    expect(t.shown.map((s) => `${s.title} | ${s.body}`)).toEqual(['Gelen arama | ben seni arıyor.']);
    t.incomingCall.set(null);
    expect(t.ringing).toEqual(['ring', 'stop']);

    const dnd = world({ status: 'dnd' });
    dnd.incomingCall.set({ callerId: 2, callerName: 'ben' });
    await flush();
    expect(dnd.ringing).toEqual([]);
    expect(dnd.shown).toEqual([]);
  });

  it('opens what a clicked notification is about', async () => {
    const t = world();
    await t.push('message:received', dm('hi'));
    await t.push('channel:message:received', inChannel('@here'));
    await t.push('friend:request:received', { from: { username: 'cem' } });
    t.incomingCall.set({ callerId: 4, callerName: 'dan' });
    await flush();
    for (const shown of t.shown) shown.click();
    expect(t.opened).toEqual([
      { kind: 'dm', userId: 2 },
      { kind: 'channel', serverId: 9, channelId: 30 },
      { kind: 'friends' },
      { kind: 'dm', userId: 4 },
    ]);
  });

  it('follows the window focus and binds once until unbound', async () => {
    const t = world({ focused: true });
    expect((await t.push('message:received', dm('a'))).shown).toEqual([]);
    t.focus(false);
    t.later(2_000);
    expect((await t.push('message:received', dm('b'))).shown).toEqual(['Ben Bo | b']);
    expect(t.notifications.bindNotificationEvents(t.socket.asSocket())).toBeTypeOf('function');
    expect(t.socket.listenerCount('message:received')).toBe(1);
    t.unbind();
    expect(t.socket.listenerCount('message:received')).toBe(0);
  });
});
