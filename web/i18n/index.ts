import { derived, get, readonly, writable } from 'svelte/store';
import enTable from './locales/en.json';
import { translateWith, type TextTable, type TranslateFn, type TranslateParams } from './text-lookup';

export type { TextTable, TranslateFn, TranslateParams } from './text-lookup';

export interface Language {
  readonly code: string;
  readonly name: string;
  readonly english: string;
  readonly rtl: boolean;
}

export const languages: readonly Language[] = [
  { code: 'en', name: 'English', english: 'English', rtl: false },
  { code: 'tr', name: 'Türkçe', english: 'Turkish', rtl: false },
  { code: 'es', name: 'Español', english: 'Spanish', rtl: false },
  { code: 'fr', name: 'Français', english: 'French', rtl: false },
  { code: 'de', name: 'Deutsch', english: 'German', rtl: false },
  { code: 'it', name: 'Italiano', english: 'Italian', rtl: false },
  { code: 'pt', name: 'Português', english: 'Portuguese', rtl: false },
  { code: 'nl', name: 'Nederlands', english: 'Dutch', rtl: false },
  { code: 'pl', name: 'Polski', english: 'Polish', rtl: false },
  { code: 'ru', name: 'Русский', english: 'Russian', rtl: false },
  { code: 'uk', name: 'Українська', english: 'Ukrainian', rtl: false },
  { code: 'zh', name: '中文', english: 'Chinese', rtl: false },
  { code: 'ja', name: '日本語', english: 'Japanese', rtl: false },
  { code: 'ko', name: '한국어', english: 'Korean', rtl: false },
  { code: 'ar', name: 'العربية', english: 'Arabic', rtl: true },
  { code: 'vi', name: 'Tiếng Việt', english: 'Vietnamese', rtl: false },
  { code: 'id', name: 'Bahasa Indonesia', english: 'Indonesian', rtl: false },
];

const STORAGE_KEY = 'kavro.locale';
const FALLBACK = 'en';
const english = enTable as TextTable;

// English ships in the bundle as the fallback; every other table is its own chunk, fetched
// only when its language is chosen so the first paint does not wait for all of them.
const tableLoaders = import.meta.glob<{ default: TextTable }>(['./locales/*.json', '!./locales/en.json']);

function isLanguage(code: unknown): code is string {
  return typeof code === 'string' && languages.some((l) => l.code === code);
}

function initialLanguage(): string {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (isLanguage(stored)) return stored;
    const browser = (navigator.language ?? '').slice(0, 2).toLowerCase();
    return isLanguage(browser) ? browser : FALLBACK;
  } catch {
    return FALLBACK;
  }
}

const current = writable(initialLanguage());
const tables = writable<Readonly<Record<string, TextTable>>>({ [FALLBACK]: english });
const loading = new Map<string, Promise<void>>();

export const locale = readonly(current);

export function setLocale(code: string): void {
  if (isLanguage(code)) current.set(code);
}

// Until a table arrives its language shows English; when it does, `t` emits again.
function loadTable(code: string): Promise<void> {
  if (code in get(tables)) return Promise.resolve();
  const running = loading.get(code);
  if (running) return running;
  const load = tableLoaders[`./locales/${code}.json`];
  if (!load) return Promise.resolve();
  const done = load()
    .then((module) => tables.update((all) => ({ ...all, [code]: module.default })))
    .catch((error: unknown) => console.error(`[i18n] could not load the "${code}" texts`, error))
    .finally(() => loading.delete(code));
  loading.set(code, done);
  return done;
}

// Settles once the language's texts are in, so that a text computed then is in that language
// (or in English, when its table could not be loaded).
export const textsReady = (code: string): Promise<void> => loadTable(code);

function applyToPage(code: string): void {
  try {
    localStorage.setItem(STORAGE_KEY, code);
  } catch {
    // Private modes may refuse storage: the choice is simply not remembered.
  }
  try {
    const root = document.documentElement;
    root.setAttribute('lang', code);
    root.setAttribute('dir', languages.find((l) => l.code === code)?.rtl ? 'rtl' : 'ltr');
  } catch {
    // No document (a worker, for example): nothing to mark.
  }
}

current.subscribe((code) => {
  applyToPage(code);
  void loadTable(code);
});

export const t = derived([current, tables], ([code, all]): TranslateFn => {
  const table = all[code];
  return (key, params) => translateWith(table, english, key, params);
});

// For code outside views (toasts, for example): the text is fixed in the language of the moment.
export function translate(key: string, params?: TranslateParams): string {
  return translateWith(get(tables)[get(current)], english, key, params);
}
