// The events of the chat and voice sockets, each named once: what a request sends and what its
// acknowledgement carries, what a plain emit sends, and what a push carries. What arrives is
// the service's to shape, so answers and pushes name their fields as unknown until a guard of
// payload.ts has read them; what the client sends is typed in full.
import type { Socket } from 'socket.io-client';
import { isRecord } from './payload';

// Fields that may be present in an answer or a push.
type Fields<K extends string> = { readonly [F in K]?: unknown };
type Empty = Fields<never>;

interface Request<Payload, Ack> {
  payload: Payload;
  ack: Ack;
}

export type ChatTargetKind = 'dm' | 'group' | 'channel';

interface HistoryQuery {
  limit: number;
  before?: number;
}

interface MessageBody {
  content: string;
  replyToId: number | null;
  mediaIds: number[];
  // A send repeated under the same id gives the message stored the first time.
  clientMessageId?: string;
}

type MessageRef = { messageId: number };
type Reaction = { messageId: number; reaction: string };
type ServerRef = { serverId: number };
// An encrypted conversation; its requests name their fields as the service does.
type E2eeRef = { conversation_id: number };
type HistoryAck = Fields<'messages' | 'hasMore'>;
type DiscoverySettingsAck = Fields<'isPublic' | 'discovery_description' | 'discovery_tags'>;

// One change of a role: its name, its colour, whether it shows apart, or its mask as decimal text.
export type RolePatch = { name: string } | { color: string } | { hoist: boolean } | { permissions: string };

// The role or member a channel override is for.
type OverrideRef = ServerRef & { channelId: number; targetType: 'role' | 'member'; targetId: number };

// A GIF as the favourites keep it: the picker's item, or a link of a message.
export interface GifFavorite {
  id: string;
  title: string;
  url: string;
  preview: string;
  pageUrl: string;
  width?: number;
  height?: number;
}

type WebhookRef = { webhookId: number };

// What a webhook's update may change; a null avatar removes it.
export interface WebhookPatch {
  name?: string;
  channelId?: number;
  avatarUrl?: string | null;
}

// The fields a channel's settings may change, under the request's keys.
export interface ChannelPatch {
  name?: string;
  topic?: string | null;
  nsfw?: boolean;
  slowmodeSeconds?: number;
  userLimit?: number;
}

export interface ChatRequests {
  'conversations:list': Request<undefined, Fields<'conversations'>>;
  'conversation:hide': Request<{ otherUserId: number }, Empty>;
  'messages:history': Request<({ recipientId: number } | { groupId: number }) & HistoryQuery, HistoryAck>;
  'message:send': Request<{ recipientId: number } & MessageBody, Fields<'message'>>;
  'group:message:send': Request<{ groupId: number } & MessageBody, Fields<'message'>>;
  'message:edit': Request<MessageRef & { content: string }, Empty>;
  'message:delete': Request<MessageRef, Empty>;
  'message:reaction:add': Request<Reaction, Empty>;
  'message:reaction:remove': Request<Reaction, Empty>;
  'channel:messages:history': Request<{ channelId: number } & HistoryQuery, HistoryAck>;
  'channel:message:send': Request<{ channelId: number } & MessageBody, Fields<'message'>>;
  'channel:message:edit': Request<MessageRef & { content: string }, Empty>;
  'channel:message:delete': Request<MessageRef, Empty>;
  'channel:message:reaction:add': Request<Reaction, Empty>;
  'channel:message:reaction:remove': Request<Reaction, Empty>;
  'media:upload': Request<
    { data: ArrayBuffer; mimeType: string; originalName: string; serverId?: number },
    Fields<'mediaId' | 'filename' | 'originalName' | 'mimeType' | 'sizeBytes' | 'error'>
  >;
  'user:profile': Request<{ userId: number }, Fields<'profile'>>;
  'user:updateStatus': Request<{ status: string } | { custom_status: string }, Empty>;
  'user:updateProfile': Request<{ display_name?: string; about?: string }, Empty>;
  'user:settings:get': Request<undefined, Fields<'settings'>>;
  'user:settings:update': Request<{ allow_dm_without_friend?: boolean }, Fields<'settings'>>;
  // The media id of an image the user uploaded.
  'user:updateAvatar': Request<number, Fields<'avatar_url'>>;
  'user:updateBanner': Request<number, Fields<'banner_url'>>;
  'friend:list': Request<undefined, Fields<'friends'>>;
  'friend:requests': Request<undefined, Fields<'requests'>>;
  'friend:request': Request<string, Empty>;
  'friend:accept': Request<number, Empty>;
  'friend:decline': Request<number, Empty>;
  'friend:remove': Request<number, Empty>;
  'friend:setNickname': Request<{ friendId: number; nickname: string }, Fields<'nickname'>>;
  'group:create': Request<{ name: string; memberIds: number[] }, Fields<'groupId'>>;
  'group:members': Request<number, Fields<'members' | 'creatorId'>>;
  'group:leave': Request<number, Empty>;
  'group:kick': Request<{ groupId: number; userId: number }, Empty>;
  'group:updateIcon': Request<{ groupId: number; mediaId: number }, Fields<'iconUrl'>>;
  'group:deleteIcon': Request<number, Empty>;
  'group:updateName': Request<{ groupId: number; name: string }, Fields<'name'>>;
  'group:addMembers': Request<{ groupId: number; memberIds: number[] }, Empty>;
  'group:delete': Request<number, Empty>;
  'server:list': Request<undefined, Fields<'servers'>>;
  'server:create': Request<{ name: string; iconUrl: string | null }, Fields<'serverId'>>;
  // The invite code as typed or taken from a link.
  'server:join': Request<string, Fields<'server'>>;
  'server:leave': Request<ServerRef, Empty>;
  'server:delete': Request<ServerRef, Empty>;
  'server:members': Request<ServerRef, Fields<'members'>>;
  'server:kick': Request<ServerRef & { targetUserId: number }, Empty>;
  'server:ban': Request<ServerRef & { targetUserId: number; reason: string }, Empty>;
  'server:update': Request<ServerRef & { name: string }, Empty>;
  'server:updateIcon': Request<ServerRef & { mediaId: number }, Fields<'iconUrl'>>;
  'server:updateBanner': Request<ServerRef & { mediaId: number }, Fields<'bannerUrl'>>;
  'server:deleteBanner': Request<ServerRef, Empty>;
  'server:role:list': Request<ServerRef, Fields<'roles'>>;
  'server:role:create': Request<ServerRef & { name: string; color: string }, Fields<'role'>>;
  'server:role:update': Request<ServerRef & { roleId: number } & RolePatch, Fields<'role'>>;
  'server:role:delete': Request<ServerRef & { roleId: number }, Empty>;
  'server:role:reorder': Request<ServerRef & { roleIds: number[] }, Empty>;
  'server:member:role:add': Request<ServerRef & { targetUserId: number; roleId: number }, Empty>;
  'server:member:role:remove': Request<ServerRef & { targetUserId: number; roleId: number }, Empty>;
  'channel:permissions:list': Request<{ channelId: number }, Fields<'overwrites'>>;
  'channel:permission:set': Request<OverrideRef & { allow: string; deny: string }, Empty>;
  'channel:permission:delete': Request<OverrideRef, Empty>;
  'channels:list': Request<ServerRef, Fields<'channels' | 'categories'>>;
  'channel:create': Request<
    ServerRef & { name: string; type: 'text' | 'voice'; categoryId?: number },
    Fields<'channelId' | 'channel'>
  >;
  'channel:delete': Request<ServerRef & { channelId: number }, Empty>;
  'channel:update': Request<ChannelPatch & ServerRef & { channelId: number }, Empty>;
  'category:create': Request<ServerRef & { name: string }, Fields<'category'>>;
  'category:rename': Request<ServerRef & { categoryId: number; name: string }, Empty>;
  'category:delete': Request<ServerRef & { categoryId: number }, Empty>;
  'invite:preview': Request<{ code: string }, Fields<'preview'>>;
  'invite:latest': Request<ServerRef, Fields<'invite'>>;
  'invite:create': Request<ServerRef & { expiresInDays: number; maxUses: number }, Fields<'code' | 'expiresAt'>>;
  'invite:check': Request<{ code: string; serverId?: number }, Fields<'available' | 'reason' | 'code'>>;
  'invite:vanity:set': Request<ServerRef & { code: string }, Fields<'success' | 'code'>>;
  'invite:vanity:clear': Request<ServerRef, Fields<'success'>>;
  'server:discover': Request<{ search: string; limit: number; offset: number }, Fields<'servers'>>;
  'server:join-public': Request<ServerRef, Fields<'server'>>;
  'server:get-discovery': Request<ServerRef, DiscoverySettingsAck>;
  'server:update-discovery': Request<
    ServerRef & { isPublic: boolean; discovery_description: string | null; discovery_tags: readonly string[] | null },
    DiscoverySettingsAck
  >;
  'e2ee:device:register': Request<{ identity_key: Uint8Array; platform: string; device_name: string }, Empty>;
  'e2ee:conversation:list': Request<undefined, Fields<'conversations'>>;
  'e2ee:conversation:invite': Request<
    { peer_user_id: number; initiator_ephemeral_key: Uint8Array },
    Fields<'conversation_id'>
  >;
  'e2ee:conversation:accept': Request<E2eeRef & { acceptor_ephemeral_key: Uint8Array }, Empty>;
  'e2ee:conversation:reject': Request<E2eeRef, Empty>;
  'e2ee:conversation:delete': Request<E2eeRef, Fields<'outcome'>>;
  'e2ee:conversation:delete:approve': Request<E2eeRef, Empty>;
  'e2ee:conversation:delete:reject': Request<E2eeRef, Empty>;
  'e2ee:message:send': Request<
    E2eeRef & { ciphertext: Uint8Array; nonce: Uint8Array; counter: number },
    Fields<'message_id' | 'sent_at'>
  >;
  // Newest first; `before` pages back from a message id. Byte fields of the rows are base64 text.
  'e2ee:message:history': Request<E2eeRef & { limit: number; before?: number }, Fields<'messages'>>;
  'gif:favorites:list': Request<Record<string, never>, Fields<'favorites'>>;
  'gif:favorite:add': Request<GifFavorite, Fields<'success'>>;
  'gif:favorite:remove': Request<string, Fields<'success'>>;
  'user:mutual-servers': Request<{ userId: number }, Fields<'servers'>>;
  'webhooks:list': Request<ServerRef, Fields<'webhooks'>>;
  'webhook:create': Request<{ channelId: number; name: string; avatarUrl: string | null }, Fields<'webhook'>>;
  'webhook:update': Request<WebhookRef & WebhookPatch, Fields<'webhook'>>;
  'webhook:delete': Request<WebhookRef, Empty>;
  'webhook:regenerate': Request<WebhookRef, Fields<'webhook'>>;
  'webhook:execute': Request<WebhookRef & { content: string }, Fields<'message'>>;
  'call:log': Request<
    | { kind: 'group'; groupId: number; status: 'started'; duration: 0 }
    | {
        kind: 'dm';
        peerId: number;
        status: 'ended' | 'missed';
        duration: number;
      },
    Fields<'message'>
  >;
}

// An activity as the client shares it; the service stamps when it began.
export interface SharedActivity {
  activity_type: string;
  name: string;
  details: string | null;
  track?: string;
  artist?: string | null;
  album?: string | null;
  album_art_url?: string | null;
  progress_ms?: number;
  duration_ms?: number;
  position_at?: number;
  source?: 'spotify';
}

// Emits that the service does not acknowledge.
export interface ChatEmits {
  'server:subscribe': number;
  'typing:start': { type: ChatTargetKind; targetId: number };
  'typing:stop': { type: ChatTargetKind; targetId: number };
  // The first activity's fields and the whole list, or null for none.
  'user:updateActivity': (SharedActivity & { activities: SharedActivity[] }) | null;
}

type ServerPush<K extends string = never> = Fields<'serverId' | K>;
type E2eePush = Fields<'conversation_id'>;
type E2eeInvitePush = Fields<
  | 'conversation_id'
  | 'initiator_user_id'
  | 'initiator_username'
  | 'initiator_display_name'
  | 'initiator_device_id'
  | 'initiator_identity_key'
  | 'initiator_ephemeral_key'
  | 'created_at'
>;
type E2eeMessagePush = Fields<
  | 'conversation_id'
  | 'message_id'
  | 'sender_device_id'
  | 'recipient_device_id'
  | 'counter'
  | 'ciphertext'
  | 'nonce'
  | 'sent_at'
>;

export interface ChatPushes {
  'auth:banned': Fields<'reason'>;
  'message:received': Fields<'senderId' | 'recipientId' | 'message'>;
  'group:message:received': Fields<'groupId' | 'senderId' | 'message'>;
  'message:edited': Fields<'messageId' | 'content' | 'edited_at'>;
  'message:deleted': Fields<'messageId'>;
  'message:reaction:updated': Fields<'messageId' | 'reactions'>;
  'channel:message:received': Fields<'channelId' | 'serverId' | 'senderId' | 'message'>;
  'channel:message:edited': Fields<'channelId' | 'messageId' | 'content' | 'edited_at'>;
  'channel:message:deleted': Fields<'channelId' | 'messageId'>;
  'channel:message:reaction:updated': Fields<'channelId' | 'messageId' | 'reactions'>;
  'typing:update': Fields<'userId' | 'targetId' | 'type' | 'typing'>;
  'user:updated': Fields<'userId' | 'display_name' | 'about' | 'avatar_url' | 'banner_url' | 'custom_status'>;
  'presence:update': Fields<'userId' | 'online' | 'status' | 'custom_status'>;
  'activity:update': Fields<'userId' | 'activity' | 'activities'>;
  'spotify:connected': Fields<'connected'>;
  'friend:request-received': Fields<'sender'>;
  'friend:request:received': Fields<'from'>;
  'friend:accepted': Fields<'friend'>;
  'friend:removed': Fields<'friendId'>;
  'friend:nicknameChanged': Fields<'friendId' | 'nickname'>;
  'conversation:created': Fields<'conversation'>;
  'group:created': Fields<'id' | 'name' | 'creator_id'>;
  'group:updated': Fields<'groupId' | 'name' | 'icon_url'>;
  'group:member_kicked': Fields<'groupId' | 'userId'>;
  'group:member_left': Fields<'groupId' | 'userId'>;
  'server:deleted': ServerPush<'reason'>;
  'server:updated': ServerPush<'name' | 'icon_url' | 'banner_url'>;
  'server:vanity:updated': ServerPush<'vanityCode'>;
  'server:member-joined': ServerPush<'user'>;
  'server:member-left': ServerPush<'userId'>;
  'server:role:created': ServerPush<'role'>;
  'server:role:updated': ServerPush<'role'>;
  'server:role:deleted': ServerPush<'roleId'>;
  'server:roles:reordered': ServerPush;
  'server:member:role:added': ServerPush<'userId' | 'roleId'>;
  'server:member:role:removed': ServerPush<'userId' | 'roleId'>;
  'server:bot:added': ServerPush<'bot'>;
  'server:bot:updated': ServerPush<'bot'>;
  'server:bot:removed': ServerPush<'botId'>;
  'channel:created': ServerPush<'channel'>;
  'channel:updated': ServerPush<
    'channelId' | 'name' | 'topic' | 'slowmode_seconds' | 'nsfw' | 'user_limit' | 'categoryId'
  >;
  'channel:deleted': ServerPush<'channelId'>;
  'category:created': ServerPush<'category'>;
  'category:updated': ServerPush<'categoryId' | 'name'>;
  'category:deleted': ServerPush<'categoryId'>;
  'webhook:created': ServerPush<'webhook'>;
  'webhook:updated': ServerPush<'webhook'>;
  'webhook:deleted': ServerPush<'webhookId'>;
  'e2ee:invite:incoming': E2eeInvitePush;
  'e2ee:invite:cancelled': E2eePush;
  'e2ee:conversation:accepted': Fields<
    'conversation_id' | 'peer_device_id' | 'peer_identity_key' | 'peer_ephemeral_key'
  >;
  'e2ee:conversation:rejected': E2eePush;
  'e2ee:conversation:revoked': E2eePush;
  'e2ee:conversation:deleted': E2eePush;
  'e2ee:conversation:delete:requested': E2eePush;
  'e2ee:conversation:delete:rejected': E2eePush;
  'e2ee:message:received': E2eeMessagePush;
  'e2ee:message:sent': E2eeMessagePush;
}

interface MediaState {
  muted: boolean;
  deafened: boolean;
}
type SessionDescription = { type: 'offer' | 'answer'; sdp: string };

// The voice socket: voice channels, group calls, one-to-one calls and the forwarding unit.
export interface VoiceRequests {
  'voice:join': Request<ServerRef & { channelId: number }, Empty>;
  'voice:server-channel-users': Request<ServerRef & { channelIds: number[] }, Fields<'channels'>>;
  'group:call:join': Request<{ groupId: number }, Fields<'created' | 'participants'>>;
  'call:initiate': Request<{ recipientId: number }, Empty>;
}

export interface VoiceEmits {
  'voice:leave': Empty;
  'voice:mute-state': MediaState;
  'voice:screen-share': { sharing: boolean };
  'group:call:leave': Empty;
  'group:call:mute-state': MediaState;
  'group:call:screen-share': { sharing: boolean };
  'call:answer': { callerId: number };
  'call:decline': { callerId: number };
  'call:end': { targetId: number };
  'call:mute-state': MediaState;
  'call:screen-share': { sharing: boolean };
  'sfu:offer': SessionDescription;
  'sfu:answer': SessionDescription;
  'sfu:ice': { candidate: RTCIceCandidateInit };
  'sfu:leave': Empty;
}

export interface VoicePushes {
  'voice:channel-users': Fields<'channelId' | 'users'>;
  'voice:user-joined': Empty;
  'voice:user-left': Fields<'channelId' | 'userId'>;
  'voice:screen-share': Fields<'userId' | 'sharing'>;
  'voice:server-muted': Fields<'muted'>;
  // The service ended the user's session: a right gone, the channel or group gone, or its media.
  'voice:session-ended': Fields<'kind' | 'channelId' | 'serverId' | 'groupId' | 'peerId' | 'reason'>;
  'group:call:user-joined': Fields<'groupId' | 'user'>;
  'group:call:user-left': Fields<'groupId' | 'userId'>;
  'group:call:ended': Fields<'groupId'>;
  'group:call:started': Empty;
  'group:call:participants': Fields<'groupId' | 'participants'>;
  'group:call:screen-share': Fields<'userId' | 'sharing'>;
  'call:incoming': Fields<'callerId' | 'callerName' | 'callerDisplayName' | 'callerAvatar'>;
  'call:answered': Empty;
  'call:ended': Empty;
  'call:declined': Empty;
  'call:error': Fields<'error'>;
  'call:peer-state': Fields<'muted' | 'deafened'>;
  'call:screen-share': Fields<'userId' | 'sharing'>;
  'sfu:offer': Fields<'type' | 'sdp'>;
  'sfu:answer': Fields<'type' | 'sdp'>;
  'sfu:ice': Fields<'candidate'>;
}

type PayloadIn<R> = R extends Request<infer P, unknown> ? P : never;
type AckIn<R> = R extends Request<unknown, infer A> ? A : never;

// A request's arguments: its payload (none for the requests that take none) and a time-out.
export type RequestArgs<M, E extends keyof M> =
  PayloadIn<M[E]> extends undefined
    ? [payload?: undefined, timeoutMs?: number]
    : [payload: PayloadIn<M[E]>, timeoutMs?: number];

// The service may answer with nothing at all; every field is read through a guard.
export type AckOf<M, E extends keyof M> = AckIn<M[E]> | undefined;

export type EmitAckOf<M> = <E extends keyof M & string>(event: E, ...args: RequestArgs<M, E>) => Promise<AckOf<M, E>>;

export type ChatEmitAck = EmitAckOf<ChatRequests>;
export type VoiceEmitAck = EmitAckOf<VoiceRequests>;
export type ChatEmit = <E extends keyof ChatEmits>(event: E, payload: ChatEmits[E]) => void;
export type ChatAck<E extends keyof ChatRequests> = AckOf<ChatRequests, E>;

export type PushHandlers<M> = { readonly [E in keyof M]?: (payload: M[E]) => void };

export type PushSocket = Pick<Socket, 'on' | 'off'>;

// Subscribes the handlers and returns the function that takes exactly them off again. A push
// whose payload is not a record carries none of the fields and reaches no handler.
export function bindPushes<M>(socket: PushSocket, handlers: PushHandlers<M>): () => void {
  const bound = Object.entries(handlers).map(([event, handle]) => {
    const listener = (payload: unknown): void => {
      if (isRecord(payload)) (handle as (payload: unknown) => void)(payload);
    };
    socket.on(event, listener);
    return [event, listener] as const;
  });
  return () => {
    for (const [event, listener] of bound) socket.off(event, listener);
  };
}

export const bindChatPushes = (socket: PushSocket, handlers: PushHandlers<ChatPushes>): (() => void) =>
  bindPushes(socket, handlers);
