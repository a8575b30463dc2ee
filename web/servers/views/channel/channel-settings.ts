// The channel settings form: filled once from the channel, and the patch of what the user changed.
import type { ChannelPatch } from '$core/api/protocol';
import type { Channel } from '$core/records';
import { translate } from '../../../i18n';

export const slowmodeChoices: readonly number[] = [0, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600];
export const channelNameMaxLength = 50;
export const topicMaxLength = 1024;
export const userLimitMax = 99;

// Halves go up.
const rounded = (value: number): number => Math.floor(value + 0.5);

export function slowmodeLabel(seconds: number): string {
  if (seconds <= 0) return translate('channelSettings.slowmodeOff');
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${rounded(seconds / 60)}m`;
  return `${rounded(seconds / 3600)}h`;
}

// The choices to offer: a value the channel holds outside them is offered too, in its place.
export function slowmodeOptions(current: number): number[] {
  return slowmodeChoices.includes(current) ? [...slowmodeChoices] : [...slowmodeChoices, current].sort((a, b) => a - b);
}

export interface ChannelForm {
  name: string;
  topic: string;
  nsfw: boolean;
  slowmode: number;
  userLimit: number;
}

export function channelForm(channel: Channel): ChannelForm {
  return {
    name: channel.name,
    topic: channel.topic ?? '',
    nsfw: Boolean(channel.nsfw),
    slowmode: Number(channel.slowmode_seconds) || 0,
    userLimit: Number(channel.user_limit) || 0,
  };
}

// Only what changed, and only what the channel's kind has: a blank name is not sent.
export function channelPatch(channel: Channel, form: ChannelForm): ChannelPatch {
  const before = channelForm(channel);
  const patch: ChannelPatch = {};
  const name = form.name.trim();
  if (name !== '' && name !== channel.name) patch.name = name;
  if (form.topic !== before.topic) patch.topic = form.topic;
  if (channel.type === 'voice') {
    if (form.userLimit !== before.userLimit) patch.userLimit = form.userLimit;
  } else {
    if (form.nsfw !== before.nsfw) patch.nsfw = form.nsfw;
    if (form.slowmode !== before.slowmode) patch.slowmodeSeconds = form.slowmode;
  }
  return patch;
}
