// Serialises every read-unseal-derive-seal-write of one conversation's state. Sealing is
// asynchronous, so one IndexedDB transaction cannot span a ratchet step; the Web Locks API holds
// the conversation for the whole step, across the tabs of a plain browser too.
export interface Locks {
  request<T>(name: string, work: () => Promise<T>): Promise<T>;
}

// Locks within this page only, first come first served: for pages without the Web Locks API.
export function pageQueueLocks(): Locks {
  const tails = new Map<string, Promise<unknown>>();
  return {
    request<T>(name: string, work: () => Promise<T>): Promise<T> {
      const previous = tails.get(name) ?? Promise.resolve();
      const run = previous.then(work, work);
      const tail = run.catch(() => undefined);
      tails.set(name, tail);
      void tail.then(() => {
        if (tails.get(name) === tail) tails.delete(name);
      });
      return run;
    },
  };
}

// The Web Locks API where the page has it (a secure context), else this page's queue.
export function browserLocks(): Locks {
  let chosen: Locks | null = null;
  const choose = (): Locks => {
    const manager = typeof navigator === 'undefined' ? undefined : navigator.locks;
    if (manager) return { request: (name, work) => manager.request(name, work) };
    console.warn('[e2ee] no Web Locks API: conversation steps are serialised within this page only');
    return pageQueueLocks();
  };
  return {
    request(name, work) {
      chosen ??= choose();
      return chosen.request(name, work);
    },
  };
}

export const conversationLock = (conversationId: number): string => `kavro-e2ee:conversation:${conversationId}`;
export const IDENTITY_LOCK = 'kavro-e2ee:identity';
