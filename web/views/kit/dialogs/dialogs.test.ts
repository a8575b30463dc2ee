import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import DialogHost from './DialogHost.svelte';
import { confirmDialog, dialogQueue, promptDialog, resolveDialog } from './dialogs';

// Every promise records its answer here once it settles.
function track<T>(promise: Promise<T>): { settled: boolean; value?: T } {
  const state: { settled: boolean; value?: T } = { settled: false };
  void promise.then((value) => Object.assign(state, { settled: true, value }));
  return state;
}

const settle = async (): Promise<void> => {
  await tick();
  flushSync();
  await Promise.resolve();
};

describe('dialog queue', () => {
  afterEach(() => {
    for (const request of get(dialogQueue)) resolveDialog(request.id);
  });

  it('queues requests in order with rising ids and their defaults', () => {
    void confirmDialog({ title: 'A', message: 'first' });
    void promptDialog({ title: 'B', message: 'second', defaultValue: 'x' });
    void confirmDialog({ title: 'C', message: 'third', variant: 'danger' });
    const queued = get(dialogQueue);
    expect(queued.map((r) => [r.kind, r.title, r.variant])).toEqual([
      ['confirm', 'A', 'default'],
      ['prompt', 'B', 'default'],
      ['confirm', 'C', 'danger'],
    ]);
    expect(queued[1].id).toBe(queued[0].id + 1);
    expect(queued[2].id).toBe(queued[1].id + 1);
  });

  it.each([
    { answer: true, confirm: true, prompt: null },
    { answer: false, confirm: false, prompt: null },
    { answer: 'yes', confirm: false, prompt: 'yes' },
    { answer: '', confirm: false, prompt: '' },
    { answer: '  spaced  ', confirm: false, prompt: '  spaced  ' },
    { answer: null, confirm: false, prompt: null },
    { answer: undefined, confirm: false, prompt: null },
    { answer: 1, confirm: false, prompt: null },
  ])('an answer of $answer resolves confirm $confirm and prompt $prompt', async ({ answer, confirm, prompt }) => {
    const confirmed = confirmDialog({ title: 't', message: 'm' });
    const prompted = promptDialog({ title: 't', message: 'm' });
    const [first, second] = get(dialogQueue);
    resolveDialog(first.id, answer);
    resolveDialog(second.id, answer);
    expect(await confirmed).toBe(confirm);
    expect(await prompted).toBe(prompt);
  });

  it('removes only the answered request; an unknown or repeated id does nothing', async () => {
    const a = track(confirmDialog({ title: 'A', message: '' }));
    const b = track(confirmDialog({ title: 'B', message: '' }));
    const [first, second] = get(dialogQueue);
    resolveDialog(second.id, true);
    resolveDialog(second.id, false);
    resolveDialog(999_999, true);
    await settle();
    expect(b).toEqual({ settled: true, value: true });
    expect(a.settled).toBe(false);
    expect(get(dialogQueue).map((r) => r.id)).toEqual([first.id]);
  });
});

describe('dialog host', () => {
  let host: ReturnType<typeof mount> | null = null;

  const card = (): HTMLElement | null => document.querySelector('[role="dialog"]');
  const title = (): string | undefined => card()?.querySelector('h2')?.textContent?.trim();
  const buttons = (): HTMLButtonElement[] => Array.from(card()?.querySelectorAll('footer button') ?? []);
  const press = (key: string): KeyboardEvent => {
    const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true });
    (document.activeElement ?? window).dispatchEvent(event);
    return event;
  };

  beforeEach(() => {
    host = mount(DialogHost, { target: document.body });
  });

  afterEach(() => {
    for (const request of get(dialogQueue)) resolveDialog(request.id);
    flushSync();
    if (host) unmount(host);
    host = null;
    document.body.innerHTML = '';
  });

  it('shows nothing while the queue is empty', () => {
    expect(card()).toBeNull();
  });

  it('shows queued confirms one at a time, each with its primary button focused', async () => {
    const first = track(confirmDialog({ title: 'Delete it?', message: 'line one\nline two', confirmLabel: 'Delete' }));
    const second = track(confirmDialog({ title: 'Really?', message: '', variant: 'danger' }));
    await settle();
    const dialog = card()!;
    const id = get(dialogQueue)[0].id;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-labelledby')).toBe(`ad-title-${id}`);
    expect(document.getElementById(`ad-msg-${id}`)?.textContent).toBe('line one\nline two');
    expect(title()).toBe('Delete it?');
    expect(buttons().map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Delete']);
    expect(document.activeElement).toBe(buttons()[1]);

    buttons()[1].click();
    await settle();
    expect(first).toEqual({ settled: true, value: true });
    expect(second.settled).toBe(false);
    expect(title()).toBe('Really?');
    expect(buttons().map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Confirm']);
    expect(document.activeElement).toBe(buttons()[1]);

    buttons()[0].click();
    await settle();
    expect(second).toEqual({ settled: true, value: false });
    expect(card()).toBeNull();
  });

  it('fills, focuses and selects the prompt field, and resolves what was typed', async () => {
    const answer = track(promptDialog({ title: 'Rename', message: '', defaultValue: 'general', placeholder: 'Name' }));
    await settle();
    const input = card()!.querySelector('input')!;
    expect(input.value).toBe('general');
    expect(input.placeholder).toBe('Name');
    expect(input.getAttribute('autocomplete')).toBe('off');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 7]);
    input.value = '';
    expect(press('Enter').defaultPrevented).toBe(true);
    await settle();
    expect(answer).toEqual({ settled: true, value: '' });
  });

  it.each([
    { kind: 'confirm', how: 'Escape', expected: false },
    { kind: 'prompt', how: 'Escape', expected: null },
    { kind: 'confirm', how: 'close button', expected: false },
    { kind: 'prompt', how: 'close button', expected: null },
    { kind: 'confirm', how: 'backdrop', expected: false },
    { kind: 'prompt', how: 'backdrop', expected: null },
  ])('cancelling a $kind by $how resolves $expected', async ({ kind, how, expected }) => {
    const answer = track<boolean | string | null>(
      kind === 'confirm' ? confirmDialog({ title: 't', message: 'm' }) : promptDialog({ title: 't', message: 'm' }),
    );
    await settle();
    if (how === 'Escape') expect(press('Escape').defaultPrevented).toBe(true);
    else if (how === 'close button') card()!.querySelector<HTMLButtonElement>('header button')!.click();
    else {
      const backdrop = card()!.parentElement!;
      backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      backdrop.click();
    }
    await settle();
    expect(answer).toEqual({ settled: true, value: expected });
    expect(card()).toBeNull();
  });

  it('does not cancel on a click inside the card or on a drag that began inside it', async () => {
    const answer = track(confirmDialog({ title: 't', message: 'm' }));
    await settle();
    const message = card()!.querySelector('.message')!;
    message.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    message.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    message.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    card()!.parentElement!.click();
    await settle();
    expect(answer.settled).toBe(false);
    expect(card()).not.toBeNull();
  });

  it('confirms a confirm on Enter even from Cancel, but a prompt only from its field', async () => {
    const confirmed = track(confirmDialog({ title: 'c', message: '' }));
    const prompted = track(promptDialog({ title: 'p', message: '', defaultValue: 'kept' }));
    await settle();
    buttons()[0].focus();
    expect(press('Enter').defaultPrevented).toBe(true);
    await settle();
    expect(confirmed).toEqual({ settled: true, value: true });

    buttons()[0].focus();
    expect(press('Enter').defaultPrevented).toBe(false);
    await settle();
    expect(prompted.settled).toBe(false);
    card()!.querySelector('input')!.focus();
    press('Enter');
    await settle();
    expect(prompted).toEqual({ settled: true, value: 'kept' });
  });

  it('marks a danger request with the alert icon and the danger button', async () => {
    void confirmDialog({ title: 'Ban?', message: '', variant: 'danger' });
    await settle();
    expect(card()!.querySelector('header .title-icon svg')).not.toBeNull();
    expect(buttons()[1].classList.contains('solid-danger')).toBe(true);
    expect(buttons()[1].classList.contains('btn--primary')).toBe(false);
  });
});
