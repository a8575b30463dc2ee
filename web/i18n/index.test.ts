import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

type I18n = typeof import('./index');

// The language is chosen when the module loads, so every case loads a fresh copy.
async function load(stored: string | null, browser = 'en-US'): Promise<I18n> {
  vi.resetModules();
  if (stored === null) localStorage.removeItem('kavro.locale');
  else localStorage.setItem('kavro.locale', stored);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
  return import('./index');
}

function root(): { lang: string | null; dir: string | null } {
  const el = document.documentElement;
  return { lang: el.getAttribute('lang'), dir: el.getAttribute('dir') };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
  document.documentElement.removeAttribute('lang');
  document.documentElement.removeAttribute('dir');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.doUnmock('./locales/tr.json');
});

describe('initial language', () => {
  it.each([
    ['a stored table code', 'tr', 'de-DE', 'tr'],
    ['an unknown stored code falls to the browser language', 'xx', 'pt-BR', 'pt'],
    ['the browser language in capitals', null, 'DE', 'de'],
    ['neither known', null, 'sw-KE', 'en'],
  ])('%s', async (_, stored, browser, expected) => {
    const i18n = await load(stored, browser);
    expect(get(i18n.locale)).toBe(expected);
    expect(localStorage.getItem('kavro.locale')).toBe(expected);
    expect(root()).toEqual({ lang: expected, dir: 'ltr' });
  });

  it('starts in English when storage cannot be read, and survives a refused write', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const i18n = await load(null, 'de-DE');
    expect(get(i18n.locale)).toBe('en');
    i18n.setLocale('tr');
    expect(get(i18n.locale)).toBe('tr');
  });
});

describe('setLocale', () => {
  it('sets the page direction for Arabic and restores it', async () => {
    const i18n = await load('ar');
    expect(root()).toEqual({ lang: 'ar', dir: 'rtl' });
    i18n.setLocale('en');
    expect(root()).toEqual({ lang: 'en', dir: 'ltr' });
    expect(localStorage.getItem('kavro.locale')).toBe('en');
  });

  it.each(['EN', 'xx', '', 'pt-BR'])('ignores %j', async (code) => {
    const i18n = await load('tr');
    i18n.setLocale(code);
    expect(get(i18n.locale)).toBe('tr');
  });
});

describe('translate and t', () => {
  it('fills the given parameters and keeps placeholders without any', async () => {
    const { translate } = await load('en');
    expect(translate('typing.twoTyping', { a: 'Ada' })).toBe('Ada and  are typing…');
    expect(translate('login.footer')).toBe('By signing in you accept the {tos} and {privacy}.');
    expect(translate('common')).toBe('common');
    expect(translate('no.such.key')).toBe('no.such.key');
  });

  it('shows English while a table loads, then emits the loaded language', async () => {
    const i18n = await load('en');
    const seen: string[] = [];
    const stop = i18n.t.subscribe((tr) => seen.push(tr('common.cancel')));
    i18n.setLocale('tr');
    expect(i18n.translate('common.cancel')).toBe('Cancel');
    await vi.waitFor(() => expect(seen.at(-1)).toBe('İptal'));
    stop();
    expect(seen).toEqual(['Cancel', 'Cancel', 'İptal']);
    expect(i18n.translate('toasts.channelCreated', { name: 'genel' })).toBe('#genel oluşturuldu');
  });

  it('says when a chosen language can be shown, so a text computed then is in it', async () => {
    const i18n = await load('en');
    i18n.setLocale('ar');
    expect(i18n.translate('toasts.languageChanged')).toBe('Language updated.');
    await i18n.textsReady('ar');
    expect(i18n.translate('toasts.languageChanged')).toBe('تم تحديث اللغة.');
    await expect(i18n.textsReady('en')).resolves.toBeUndefined();
  });

  it('keeps English and logs when a table fails to load, and tries again later', async () => {
    vi.doMock('./locales/tr.json', () => {
      throw new Error('network down');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const i18n = await load('tr');
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    expect(String(errors.mock.calls[0][0])).toContain('[i18n]');
    expect(get(i18n.locale)).toBe('tr');
    expect(get(i18n.t)('common.cancel')).toBe('Cancel');

    vi.doUnmock('./locales/tr.json');
    i18n.setLocale('en');
    i18n.setLocale('tr');
    await vi.waitFor(() => expect(i18n.translate('common.cancel')).toBe('İptal'));
  });
});
