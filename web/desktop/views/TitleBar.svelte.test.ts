// The title bar inside the desktop host, against a bridge like the host's.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { settle } from '$kit/testing/view-testing';
import { installFakeHost, removeFakeHost } from '$core/testing/fake-host';
import TitleBar from './TitleBar.svelte';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  removeFakeHost();
});

const middle = () => document.querySelectorAll<HTMLButtonElement>('.window-controls .wc')[1];
const shown = () => `${middle().getAttribute('aria-label')} / ${middle().title}`;

describe('TitleBar', () => {
  it('offers to restore the window while it is maximised, however it got there', async () => {
    let maximized = true;
    const host = installFakeHost({
      'app.version': () => '1.53.0',
      'window.is_maximized': () => maximized,
      'window.toggle_maximize': () => null,
    });
    view = mount(TitleBar, { target: document.body });
    await settle();
    expect(shown()).toBe('Restore / Restore');

    middle().click();
    await settle();
    expect(host.calls.map(([command]) => command)).toContain('window.toggle_maximize');
    maximized = false;
    host.emit('window:maximized', false);
    flushSync();
    expect(shown()).toBe('Maximize / Maximize');

    // A double click on the bar, or the system, maximises it.
    host.emit('window:maximized', true);
    flushSync();
    expect(shown()).toBe('Restore / Restore');

    unmount(view);
    view = null;
    expect(host.listenerCount('window:maximized')).toBe(0);
  });

  it('stays a maximise button when the host cannot tell', async () => {
    installFakeHost({ 'app.version': () => '1.53.0' });
    view = mount(TitleBar, { target: document.body });
    await settle();
    expect(shown()).toBe('Maximize / Maximize');
  });
});
