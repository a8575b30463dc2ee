import { describe, expect, it } from 'vitest';
import { languages, type TextTable } from './index';
import { englishTurkishOnlyKeys } from './english-turkish-only';
import { placeholderNames } from './text-lookup';

// Every table file present, keyed by language code.
const files = import.meta.glob<TextTable>('./locales/*.json', { eager: true, import: 'default' });
const tables = new Map(
  Object.entries(files).map(([path, table]) => [path.replace('./locales/', '').replace('.json', ''), table]),
);

// Keys per section of the English table; together 1,111.
const sectionSizes: Record<string, number> = {
  streamerMode: 13,
  common: 39,
  app: 1,
  loading: 1,
  titlebar: 4,
  login: 17,
  profileSetup: 10,
  forceUpdate: 11,
  updateBanner: 6,
  banned: 6,
  e2ee: 77,
  shell: 13,
  userMenu: 12,
  friends: 37,
  dms: 30,
  createGroup: 10,
  messageRow: 11,
  servers: 33,
  serverSettings: 87,
  webhooks: 33,
  voice: 55,
  settings: 89,
  lurix: 19,
  notes: 21,
  members: 5,
  profile: 5,
  cropper: 7,
  badges: 27,
  groupSettings: 14,
  media: 14,
  toasts: 94,
  status: 9,
  contextMenu: 19,
  reports: 26,
  feedback: 15,
  emoji: 11,
  gif: 9,
  activity: 9,
  explore: 5,
  download: 12,
  help: 12,
  invite: 38,
  vanity: 12,
  upload: 3,
  mentions: 2,
  alert: 3,
  typing: 3,
  auth: 3,
  discover: 10,
  bots: 53,
  call: 3,
  colorPicker: 5,
  botDocs: 11,
  chat: 3,
  channelPerms: 15,
  channelSettings: 12,
  connection: 7,
};

// Flattens a table into dotted keys; anything that is neither a text nor a section is reported as such.
function leaves(table: TextTable, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [segment, value] of Object.entries(table)) {
    const key = prefix + segment;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      for (const [k, v] of leaves(value, key + '.')) out.set(k, v);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

function english(): Map<string, unknown> {
  const table = tables.get('en');
  if (!table) throw new Error('locales/en.json is missing');
  return leaves(table);
}

describe('text tables', () => {
  it('has an English table with every section at its size, keys of at most four segments', () => {
    const keys = [...english().keys()];
    const perSection: Record<string, number> = {};
    for (const key of keys) {
      const section = key.split('.')[0];
      perSection[section] = (perSection[section] ?? 0) + 1;
    }
    expect(perSection).toEqual(sectionSizes);
    expect(keys).toHaveLength(1111);
    expect(keys.filter((k) => k.split('.').length > 4)).toEqual([]);
  });

  it('lists 47 English-and-Turkish-only keys, all of them English keys', () => {
    const en = english();
    expect(new Set(englishTurkishOnlyKeys).size).toBe(47);
    expect(englishTurkishOnlyKeys.filter((k) => !en.has(k))).toEqual([]);
  });

  it('holds a file only for the languages of the picker', () => {
    const codes = languages.map((l) => l.code);
    expect([...tables.keys()].filter((code) => !codes.includes(code))).toEqual([]);
    expect(tables.has('tr')).toBe(true);
  });

  const present = languages.filter((l) => tables.has(l.code)).map((l) => l.code);

  it.each(present)('%s holds exactly the keys it should', (code) => {
    const en = [...english().keys()];
    const onlyEnTr = new Set(englishTurkishOnlyKeys);
    const expected = code === 'en' || code === 'tr' ? en : en.filter((k) => !onlyEnTr.has(k));
    expect([...leaves(tables.get(code)!).keys()].sort()).toEqual(expected.sort());
  });

  it.each(present)('%s has a non-empty text with the English placeholders for every key', (code) => {
    const en = english();
    const wrong: string[] = [];
    for (const [key, text] of leaves(tables.get(code)!)) {
      if (typeof text !== 'string' || text.trim() === '') {
        wrong.push(`${key}: empty or not a text`);
      } else if (placeholderNames(text).join() !== placeholderNames(String(en.get(key))).join()) {
        wrong.push(`${key}: {${placeholderNames(text).join('} {')}}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
