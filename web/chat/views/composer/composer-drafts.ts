// The unsent text, reply target and files of every conversation the user has left, so that
// coming back finds them as they were. In memory only: a reload loses them.
import { get, readonly, writable } from 'svelte/store';
import type { Message } from '$core/records';
import { appController } from '$core/session/app-controller';

export interface ComposerDraft {
  // As typed, untrimmed.
  draft: string;
  replyingTo: Message | null;
  pendingFiles: File[];
}

const drafts = writable<Readonly<Record<string, ComposerDraft>>>({});

export const composerDrafts = readonly(drafts);

export const isEmptyDraft = (d: ComposerDraft): boolean =>
  d.draft === '' && d.replyingTo === null && d.pendingFiles.length === 0;

const copyOf = (d: ComposerDraft): ComposerDraft => ({ ...d, pendingFiles: [...d.pendingFiles] });

export function saveComposerDraft(key: string, draft: ComposerDraft): void {
  const map = get(drafts);
  if (isEmptyDraft(draft)) {
    if (!(key in map)) return;
    const { [key]: _dropped, ...rest } = map;
    drafts.set(rest);
  } else {
    drafts.set({ ...map, [key]: copyOf(draft) });
  }
}

export function loadComposerDraft(key: string): ComposerDraft | null {
  const found = get(drafts)[key];
  return found ? copyOf(found) : null;
}

export function resetComposerDrafts(): void {
  drafts.set({});
}

// Drafts belong to the account that wrote them.
appController.onSignOut(resetComposerDrafts);
