// The listing form of a server: how a typed tag is stored and how many fit, and the form itself.
import { get, readonly, writable } from 'svelte/store';
import { reportError } from '$core/report-error';
import { toasts } from '$core/stores';
import { SAVED_SHOWN_MS } from '$kit/settings/text-autosave';
import { translate } from '../../../i18n';
import type { DiscoverySettings } from '../../discovery.service';

export const maxTags = 8;
export const tagMaxLength = 20;
export const descriptionMaxLength = 280;

// Trimmed, lower-cased, stripped to a-z, 0-9 and "-", cut to the longest a tag may be.
export function normalizeTag(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9-]/g, '')
    .slice(0, tagMaxLength);
}

// The tags with the typed one added: an empty one or one held already changes nothing, and a full
// list refuses it.
export function addTag(tags: readonly string[], text: string): { tags: readonly string[]; full: boolean } {
  const tag = normalizeTag(text);
  if (tag === '' || tags.includes(tag)) return { tags, full: false };
  if (tags.length >= maxTags) return { tags, full: true };
  return { tags: [...tags, tag], full: false };
}

export type DiscoveryLoad = 'idle' | 'loading' | 'loaded' | 'failed';

export interface DiscoveryFormState {
  load: DiscoveryLoad;
  isPublic: boolean;
  description: string;
  tags: readonly string[];
  saving: boolean;
  saved: 'idle' | 'saved' | 'error';
}

export interface DiscoveryFormDeps {
  getSettings: (serverId: number) => Promise<DiscoverySettings | null>;
  updateSettings: (serverId: number, settings: DiscoverySettings) => Promise<DiscoverySettings>;
  savedShownMs?: number;
}

const empty: DiscoveryFormState = {
  load: 'idle',
  isPublic: false,
  description: '',
  tags: [],
  saving: false,
  saved: 'idle',
};

// The Discovery tab's form, kept while the window is open. It loads the first time the tab is
// shown; until the stored listing has loaded there is nothing to save, so a failed load can never
// overwrite the listing with an empty form: it waits for a retry instead.
export function createDiscoveryForm(serverId: number, deps: DiscoveryFormDeps) {
  const state = writable<DiscoveryFormState>(empty);
  const savedShownMs = deps.savedShownMs ?? SAVED_SHOWN_MS;
  let settle: ReturnType<typeof setTimeout> | undefined;
  const patch = (change: Partial<DiscoveryFormState>): void => state.update((s) => ({ ...s, ...change }));
  const taken = (settings: DiscoverySettings): Partial<DiscoveryFormState> => ({
    isPublic: settings.isPublic,
    description: settings.discovery_description,
    tags: settings.discovery_tags,
  });

  async function load(): Promise<void> {
    patch({ load: 'loading' });
    const settings = await deps.getSettings(serverId);
    patch(settings ? { ...taken(settings), load: 'loaded' } : { load: 'failed' });
  }

  return {
    state: readonly(state),
    show(): void {
      if (get(state).load === 'idle') void load();
    },
    retry(): void {
      if (get(state).load === 'failed') void load();
    },
    setPublic(isPublic: boolean): void {
      patch({ isPublic });
    },
    setDescription(description: string): void {
      patch({ description });
    },
    addTag(text: string): void {
      const added = addTag(get(state).tags, text);
      if (added.full)
        toasts.push({ kind: 'danger', message: translate('discover.settings.tagLimit', { max: maxTags }) });
      else patch({ tags: added.tags });
    },
    removeTag(tag: string): void {
      patch({ tags: get(state).tags.filter((t) => t !== tag) });
    },
    async save(): Promise<void> {
      const current = get(state);
      if (current.load !== 'loaded' || current.saving) return;
      clearTimeout(settle);
      patch({ saving: true });
      try {
        const stored = await deps.updateSettings(serverId, {
          isPublic: current.isPublic,
          discovery_description: current.description.trim(),
          discovery_tags: [...current.tags],
        });
        patch({ ...taken(stored), saving: false, saved: 'saved' });
        settle = setTimeout(() => {
          if (get(state).saved === 'saved') patch({ saved: 'idle' });
        }, savedShownMs);
      } catch (error) {
        patch({ saving: false, saved: 'error' });
        reportError(error, 'toasts.errorGeneric');
      }
    },
    dispose(): void {
      clearTimeout(settle);
    },
  };
}

export type DiscoveryForm = ReturnType<typeof createDiscoveryForm>;
