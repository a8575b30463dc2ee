import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openExternal } from './open-external';

interface Clicked {
  href: string;
  target: string;
  rel: string;
  attached: boolean;
}

describe('openExternal', () => {
  let clicked: Clicked[];
  let windowOpen: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    clicked = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, target: this.target, rel: this.rel, attached: document.body.contains(this) });
    });
    windowOpen = vi.fn(() => null);
    vi.stubGlobal('open', windowOpen);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    delete (window as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
  });

  const withHost = (invoke: (command: string, args: unknown) => Promise<unknown>) => {
    const spy = vi.fn(invoke);
    (window as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__ = { invoke: spy, listen: async () => () => {} };
    return spy;
  };

  it('in a plain page clicks a hidden new-tab link without opener or referrer, then removes it', async () => {
    await openExternal('https://kavro.test/help');
    expect(clicked).toEqual([
      { href: 'https://kavro.test/help', target: '_blank', rel: 'noopener noreferrer', attached: true },
    ]);
    expect(document.querySelectorAll('a')).toHaveLength(0);
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'kavro-custom://run', ' data:text/html,x', 'not a url'])(
    'refuses %s everywhere',
    async (url) => {
      const invoke = withHost(async () => null);
      await openExternal(url);
      expect(invoke).not.toHaveBeenCalled();
      expect(clicked).toEqual([]);
      expect(windowOpen).not.toHaveBeenCalled();
    },
  );

  it('in the desktop host hands web and mail addresses to the system browser', async () => {
    const invoke = withHost(async () => null);
    await openExternal('mailto:help@kavro.test');
    await openExternal('HTTP://Kavro.test/a b');
    expect(invoke.mock.calls).toEqual([
      ['shell.open', { url: 'mailto:help@kavro.test' }],
      ['shell.open', { url: 'http://kavro.test/a%20b' }],
    ]);
    expect(clicked).toEqual([]);
  });

  it('falls back to the link when the host refuses', async () => {
    withHost(async () => {
      throw new Error('no browser');
    });
    await openExternal('https://kavro.test/');
    expect(clicked.map((c) => c.href)).toEqual(['https://kavro.test/']);
  });

  it('opens a window without opener when the link cannot be clicked, and never rejects', async () => {
    vi.mocked(HTMLAnchorElement.prototype.click).mockImplementation(() => {
      throw new Error('blocked');
    });
    await openExternal('https://kavro.test/x');
    expect(windowOpen).toHaveBeenCalledWith('https://kavro.test/x', '_blank', 'noopener,noreferrer');
    expect(document.querySelectorAll('a')).toHaveLength(0);

    windowOpen.mockImplementation(() => {
      throw new Error('popup blocked');
    });
    await expect(openExternal('https://kavro.test/y')).resolves.toBeUndefined();
  });
});
