import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rest } from '$core/api/rest-client';
import { toasts } from '$core/stores';
import ReportDialog from './ReportDialog.svelte';
import { closeReport, openReport, reportContext } from './reports';

let view: ReturnType<typeof mount> | null = null;
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const field = () => dialog()!.querySelector('textarea')!;
const count = () => dialog()!.querySelector('.count')!.textContent;
const button = (label: string) =>
  [...dialog()!.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

function type(text: string): void {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  toasts.clear();
  view = mount(ReportDialog, { target: document.body });
});

afterEach(() => {
  closeReport();
  if (view) unmount(view);
  view = null;
  vi.restoreAllMocks();
});

describe('ReportDialog', () => {
  it('sends the chosen reason without details of spaces, then closes', async () => {
    const post = vi.spyOn(rest, 'post').mockResolvedValue({ success: true, duplicate: false });
    openReport({ targetType: 'message_channel', targetId: 8, subjectLabel: 'Ada' });
    flushSync();
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Report this message');
    expect(dialog()!.querySelector('.subject')!.textContent).toBe('Ada');
    expect(button('Submit report').disabled).toBe(true);
    button('Harassment or bullying').click();
    type('   ');
    button('Submit report').click();
    await vi.waitFor(() => expect(get(reportContext)).toBeNull());
    expect(post).toHaveBeenCalledWith('/api/reports', {
      target_type: 'message_channel',
      target_id: 8,
      reason: 'harassment',
    });
  });

  it('keeps what was written when sending fails', async () => {
    vi.spyOn(rest, 'post').mockResolvedValue({ success: false });
    openReport({ targetType: 'profile', targetId: 3 });
    flushSync();
    button('Spam').click();
    type('  see the last three messages  ');
    button('Submit report').click();
    await vi.waitFor(() => expect(get(toasts)).toHaveLength(1));
    await tick();
    expect(get(reportContext)).not.toBeNull();
    expect(field().value).toBe('  see the last three messages  ');
    expect(button('Spam').getAttribute('aria-checked')).toBe('true');
  });

  it('starts empty for each new target and counts up to 1000 characters', () => {
    openReport({ targetType: 'server', targetId: 1, subjectLabel: 'Lab' });
    flushSync();
    expect(count()).toBe('0/1000');
    expect(field().maxLength).toBe(1000);
    button('Spam').click();
    type('x'.repeat(1000));
    expect(count()).toBe('1000/1000');
    openReport({ targetType: 'group', targetId: 2, subjectLabel: 'Pals' });
    flushSync();
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Report this group');
    expect([field().value, count(), button('Spam').getAttribute('aria-checked')]).toEqual(['', '0/1000', 'false']);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(dialog()).toBeNull();
  });
});
