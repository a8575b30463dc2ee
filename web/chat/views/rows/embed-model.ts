// Rich embeds come from bots and webhooks: every field is outside input. Only web addresses
// become links or pictures; anything else shows as text or not at all.
import type { Embed } from '$core/records';

const MAX_COLOR = 0xffffff;

export function embedColor(color: unknown): string {
  if (typeof color !== 'number' || !Number.isFinite(color) || color < 0 || color > MAX_COLOR) return 'var(--accent)';
  return `#${Math.floor(color).toString(16).padStart(6, '0')}`;
}

// The address when it is an absolute http or https URL, else null.
export function webAddress(value: unknown): string | null {
  if (typeof value !== 'string' || value === '') return null;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function embedList(embeds: unknown): Embed[] {
  return Array.isArray(embeds) ? embeds.filter((e): e is Embed => typeof e === 'object' && e !== null) : [];
}

export function hasInlineField(embed: Embed): boolean {
  return Array.isArray(embed.fields) && embed.fields.some((f) => f?.inline === true);
}

// A date text or epoch milliseconds, in the viewer's locale; "" when it cannot be read.
export function embedTime(timestamp: unknown, locale?: string): string {
  if (typeof timestamp !== 'string' && typeof timestamp !== 'number') return '';
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString(locale);
}
