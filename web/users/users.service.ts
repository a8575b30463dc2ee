// The signed-in user's own status and custom status. A change lands in `user` only once the
// service has acknowledged it; a failure shows the service's text, else the fallback.
import { get } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import type { User } from '$core/records';
import { user } from '$core/stores';

export const chosenStatuses = ['online', 'idle', 'dnd', 'invisible'] as const;
export type ChosenStatus = (typeof chosenStatuses)[number];

export const customStatusMaxLength = 60;

export function isChosenStatus(value: unknown): value is ChosenStatus {
  return (chosenStatuses as readonly unknown[]).includes(value);
}

// Cut to the limit in UTF-16 code units, but never between the two halves of a surrogate pair:
// a lone half is not text the service could store.
export function cutToLength(text: string | null | undefined, maxLength: number): string {
  const whole = text ?? '';
  if (whole.length <= maxLength) return whole;
  const last = whole.charCodeAt(maxLength - 1);
  const splitsPair = last >= 0xd800 && last <= 0xdbff;
  return whole.slice(0, splitsPair ? maxLength - 1 : maxLength);
}

export function cutCustomStatus(text: string | null | undefined): string {
  return cutToLength(text, customStatusMaxLength);
}

export interface UsersDeps {
  link: ChatLink;
}

export function createUsers({ link }: UsersDeps) {
  // Applied to the account that asked: an answer arriving after a sign-out changes nobody.
  function patchOwn(userId: number, change: Partial<User>): void {
    user.update((current) => (current && current.id === userId ? { ...current, ...change } : current));
  }

  async function setStatus(status: ChosenStatus): Promise<void> {
    const userId = get(user)?.id;
    const { ok } = await link.request('user:updateStatus', { status }, 'toasts.statusUpdateFailed');
    if (ok && userId !== undefined) patchOwn(userId, { status });
  }

  async function setCustomStatus(text: string | null | undefined): Promise<void> {
    const userId = get(user)?.id;
    const customStatus = cutCustomStatus(text);
    const { ok } = await link.request(
      'user:updateStatus',
      { custom_status: customStatus },
      'toasts.customStatusUpdateFailed',
    );
    if (ok && userId !== undefined) patchOwn(userId, { custom_status: customStatus });
  }

  return { setStatus, setCustomStatus };
}

export type Users = ReturnType<typeof createUsers>;

export const userService: Users = createUsers({ link: chatLink });
