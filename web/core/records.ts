// Records the chat service sends and the areas of the client exchange. Ids are numbers;
// timestamps are date-time texts.

export type UserStatus = 'online' | 'idle' | 'dnd' | 'offline' | 'invisible';

// An activity as the service relays it; `started_at` feeds the elapsed-time line.
export interface Activity {
  activity_type: 'playing' | 'streaming' | 'listening' | 'coding' | 'using';
  name: string;
  details?: string | null;
  started_at?: number;
  track?: string;
  artist?: string;
  album?: string;
  album_art_url?: string;
  progress_ms?: number;
  duration_ms?: number;
  position_at?: number;
  source?: string;
}

export interface User {
  id: number;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  banner_url: string | null;
  about: string | null;
  status: UserStatus;
  online?: boolean;
  custom_status: string | null;
  activity: Activity | null;
  activities: Activity[];
  badges: string[];
  role?: string;
}

// Someone in a voice channel or a group call, as the voice service sends them; stored as received.
export interface VoiceOccupant extends User {
  is_muted: boolean;
  is_deafened: boolean;
  is_server_muted: boolean;
}

export interface FriendRow extends User {
  online: boolean;
  nickname: string | null;
}

export interface FriendRequestRow extends User {
  type: 'incoming' | 'outgoing';
}

export type GroupMemberSummary = Pick<User, 'id' | 'username' | 'display_name' | 'avatar_url'>;

export interface ServerMember
  extends
    Pick<User, 'id' | 'username' | 'display_name' | 'avatar_url' | 'custom_status' | 'status'>,
    Pick<User, 'activity' | 'activities' | 'badges'> {
  online: boolean;
  role: 'owner' | 'admin' | 'member';
  roles: number[];
  user_status?: string;
  app_role?: string;
}

export interface Server {
  id: number;
  name: string;
  owner_id: number;
  icon_url: string | null;
  banner_url: string | null;
  vanity_code: string | null;
  // The signed-in user's effective permission mask as a decimal text; "-1" is every permission.
  permission_bits: string;
}

export interface Channel {
  id: number;
  type: 'text' | 'voice';
  name: string;
  topic: string | null;
  slowmode_seconds: number;
  nsfw: boolean;
  user_limit: number;
  category_id: number | null;
}

export interface Category {
  id: number;
  name: string;
}

export interface ServerBot {
  id: number;
  name: string;
  username: string;
  avatar_url: string | null;
  added_at: string;
  added_by: number | null;
}

// A slash command a bot of the server offers in the composer.
export interface SlashCommand {
  bot_id: number;
  name: string;
  description: string;
  bot_username: string;
  bot_name: string;
  bot_avatar_url: string | null;
}

export interface DmConversation {
  type: 'dm';
  id: number;
  other_user_id: number;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  last_message_at: string | null;
}

export interface GroupConversation {
  type: 'group';
  id: number;
  name: string;
  creator_id: number;
  icon_url: string | null;
  created_at: string;
  last_message_at: string | null;
}

export type Conversation = DmConversation | GroupConversation;

export interface MediaItem {
  media_id: number;
  media_type: string;
  media_name: string;
}

export interface CallMeta {
  status: 'missed' | 'started' | 'ended';
  duration: number;
}

export interface Embed {
  color?: number;
  author?: { name?: string; url?: string; icon_url?: string };
  title?: string;
  url?: string;
  description?: string;
  fields?: { name: string; value: string; inline?: boolean }[];
  image?: { url?: string };
  thumbnail?: { url?: string };
  footer?: { text?: string; icon_url?: string };
  timestamp?: string;
}

// Every message is normalised before it enters a store: `media` a list, `has_media` set from
// it, and missing `reply_to_id`, `edited_at` and `reactions` null.
export interface Message {
  id: number;
  sender_id: number;
  content: string;
  created_at: string;
  edited_at: string | null;
  reply_to_id: number | null;
  reactions: Record<string, number[]> | null;
  media: MediaItem[];
  has_media: boolean;
  call_meta?: CallMeta;
}

export interface ChannelMessage extends Message {
  channel_id: number;
  sender_username: string;
  sender_display_name: string | null;
  sender_avatar_url: string | null;
  bot_id: number | null;
  webhook_id: number | null;
  embeds: Embed[];
}

export type ChatTarget =
  { kind: 'dm'; userId: number } | { kind: 'group'; groupId: number } | { kind: 'e2ee'; convId: number };

export type ToastKind = 'success' | 'danger' | 'warning' | 'info';

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  // Milliseconds until the toast goes by itself; 0 keeps it until dismissed.
  ttlMs: number;
}

export interface UpdateDescriptor {
  required: boolean;
  currentVersion: string;
  minimumVersion: string | null;
  latestVersion: string | null;
  updateUrl: string;
  setupUrl: string;
}

export interface BannedInfo {
  reason: string | null;
}

export type RootView = 'loading' | 'login' | 'profile-setup' | 'main';

export interface ChannelPermsTarget {
  channelId: number;
  serverId: number;
  channelName: string;
}

export interface ChannelSettingsTarget {
  channelId: number;
  serverId: number;
}

export interface ActiveMedia {
  mediaId: number;
  mimeType: string;
  name: string;
}

export interface DmUnreadBadge {
  userId: number;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  count: number;
}
