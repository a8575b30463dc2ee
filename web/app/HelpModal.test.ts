import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountBaseUrl, chatBaseUrl } from '$core/api/service-config';
import { openExternal } from '$core/open-external';
import HelpModal from './HelpModal.svelte';

vi.mock('$core/open-external', () => ({ openExternal: vi.fn(async () => true) }));

let view: ReturnType<typeof mount> | null = null;
const actions = () => [...document.querySelectorAll('footer button')].map((b) => b.textContent?.trim());

afterEach(() => {
  if (view) unmount(view);
  view = null;
});

describe('HelpModal', () => {
  it('lists the four shortcuts and offers feedback only when the layout gives a way to it', () => {
    const onClose = vi.fn();
    view = mount(HelpModal, { target: document.body, props: { onClose } });
    flushSync();
    const rows = [...document.querySelectorAll('.shortcuts li')].map((li) =>
      li.textContent?.replace(/\s+/g, ' ').trim(),
    );
    expect(rows).toEqual([
      'Send message Enter',
      'Insert newline Shift+Enter',
      'Close popovers Esc',
      'Paste attachment Ctrl+V',
    ]);
    expect(actions()).toEqual(['Mirvo website']);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('opens the feedback form and closes itself', () => {
    const onClose = vi.fn();
    const onOpenFeedback = vi.fn();
    view = mount(HelpModal, { target: document.body, props: { onClose, onOpenFeedback } });
    flushSync();
    expect(actions()).toEqual(['Send feedback', 'Mirvo website']);
    (document.querySelector('footer button') as HTMLButtonElement).click();
    expect([onOpenFeedback.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
  });

  it("opens the service's website, not this client's own address, and stays open", () => {
    const onClose = vi.fn();
    view = mount(HelpModal, { target: document.body, props: { onClose } });
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('footer button')]
      .find((b) => b.textContent?.includes('Mirvo website'))!
      .click();
    expect(accountBaseUrl).not.toBe(chatBaseUrl);
    expect(vi.mocked(openExternal).mock.calls).toEqual([[accountBaseUrl]]);
    expect(onClose).not.toHaveBeenCalled();
  });
});
