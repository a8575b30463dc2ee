// Rows as the chat service sends them, with only what a test changes given.
import type { Channel, Server } from '$core/records';

export const server = (id: number, extra: Partial<Server> = {}): Server => ({
  id,
  name: `S${id}`,
  owner_id: 1,
  icon_url: null,
  banner_url: null,
  vanity_code: null,
  permission_bits: '0',
  ...extra,
});

export const channel = (id: number, type: Channel['type'] = 'text', extra: Partial<Channel> = {}): Channel => ({
  id,
  type,
  name: `c${id}`,
  topic: null,
  slowmode_seconds: 0,
  nsfw: false,
  user_limit: 0,
  category_id: null,
  ...extra,
});
