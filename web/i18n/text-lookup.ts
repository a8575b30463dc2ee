// A text table: sections of texts and nested objects, addressed by dotted keys.
export interface TextTable {
  readonly [segment: string]: string | TextTable;
}

export type TranslateParams = Readonly<Record<string, unknown>>;

export type TranslateFn = (key: string, params?: TranslateParams) => string;

const PLACEHOLDER = /\{(\w+)\}/g;

// A property named exactly like the whole key wins over the dotted path, so flat keys
// such as "a.b" stored at the top level still resolve.
export function lookupText(table: TextTable, key: string): string | undefined {
  if (Object.hasOwn(table, key)) {
    const whole = table[key];
    return typeof whole === 'string' ? whole : undefined;
  }
  let node: string | TextTable = table;
  for (const segment of key.split('.')) {
    if (typeof node === 'string' || !Object.hasOwn(node, segment)) return undefined;
    node = node[segment];
  }
  return typeof node === 'string' ? node : undefined;
}

// Without a parameter record the text keeps its placeholders as written; with one, every
// placeholder is filled and a missing, null or undefined value leaves nothing behind.
export function fillPlaceholders(text: string, params?: TranslateParams): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === null || value === undefined ? '' : String(value);
  });
}

export function placeholderNames(text: string): string[] {
  return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]))].sort();
}

// The key itself stands in for a text that neither the language's table nor English holds.
export function translateWith(
  table: TextTable | undefined,
  fallback: TextTable,
  key: string,
  params?: TranslateParams,
): string {
  const text = (table && lookupText(table, key)) ?? lookupText(fallback, key);
  return text === undefined ? key : fillPlaceholders(text, params);
}
