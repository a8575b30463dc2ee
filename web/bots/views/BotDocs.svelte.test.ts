import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatBaseUrl } from '$core/api/service-config';
import { toasts } from '$core/stores';
import { byText, settle } from '$kit/testing/view-testing';
import BotDocs from './BotDocs.svelte';

let view: ReturnType<typeof mount> | null = null;
let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

const sections = (): [string, string | null][] =>
  [...document.querySelectorAll('.bad-sec')].map((b) => [b.textContent?.trim() ?? '', b.getAttribute('aria-expanded')]);

beforeEach(() => {
  toasts.clear();
  writeText = vi.fn(async () => undefined);
  vi.stubGlobal('navigator', { clipboard: { writeText } });
  view = mount(BotDocs, { target: document.body });
  flushSync();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

const head = (): HTMLButtonElement => document.querySelector<HTMLButtonElement>('.bad-head')!;

describe('the bot interface reference', () => {
  it('opens with the REST section expanded and the six others collapsed', () => {
    expect(head().getAttribute('aria-expanded')).toBe('false');
    expect(document.querySelector('.bad-body')).toBeNull();
    head().click();
    flushSync();
    expect(document.querySelector('.bad-body')?.textContent).toContain(chatBaseUrl);
    expect(sections()).toEqual([
      ['REST endpoints (bot-facing)', 'true'],
      ['Gateway (WebSocket)', 'false'],
      ['Webhooks', 'false'],
      ['Events', 'false'],
      ['Commands', 'false'],
      ['Complete example bot', 'false'],
      ['Limits & quotas', 'false'],
    ]);
  });

  it('names the switch without which a gateway bot hears no commands', () => {
    head().click();
    flushSync();
    const section = byText<HTMLButtonElement>('.bad-sec', 'Gateway (WebSocket)');
    section.click();
    flushSync();
    const gateway = section.parentElement?.querySelector('.sec-body')?.textContent?.replace(/\s+/g, ' ');
    expect(gateway).toContain("only while “Enable events” is on for it (Manage servers, in the bot's row)");
    expect(gateway).toContain('"This bot isn\'t listening for commands right now."');
  });

  it('keeps each section as it was when the panel closes and opens again', () => {
    head().click();
    flushSync();
    byText<HTMLButtonElement>('.bad-sec', 'Events').click();
    byText<HTMLButtonElement>('.bad-sec', 'REST endpoints (bot-facing)').click();
    flushSync();
    head().click();
    flushSync();
    head().click();
    flushSync();
    expect(
      sections()
        .filter(([, open]) => open === 'true')
        .map(([title]) => title),
    ).toEqual(['Events']);
  });

  it('copies the authorization line with its placeholder, and each sample as shown', async () => {
    head().click();
    flushSync();
    document.querySelector<HTMLButtonElement>('.auth-line')!.click();
    await settle();
    expect(writeText).toHaveBeenLastCalledWith('Authorization: Bot <token>');
    expect(get(toasts).map((t) => t.message)).toEqual(['Copied to clipboard.']);

    byText<HTMLButtonElement>('.bad-sec', 'Complete example bot').click();
    flushSync();
    const sample = document.querySelectorAll<HTMLButtonElement>('.sample');
    expect(sample).toHaveLength(1);
    sample[0].click();
    await settle();
    const copied = writeText.mock.lastCall?.[0] ?? '';
    expect(copied).toContain(JSON.stringify(chatBaseUrl));
    expect(copied).toContain('process.env.KAVRO_BOT_TOKEN');
    expect(copied).toContain('message.bot_id || message.webhook_id');

    writeText.mockRejectedValueOnce(new Error('denied'));
    document.querySelector<HTMLButtonElement>('.auth-line')!.click();
    await settle();
    expect(get(toasts).at(-1)).toMatchObject({ kind: 'danger', message: 'Failed to copy.' });
  });
});
