import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchMediaAddress, type MediaAddress, type MediaAddressDeps } from './media-address';

describe('the address of a stored file', () => {
  let shown: MediaAddress[];
  let deps: MediaAddressDeps & { fresh: ReturnType<typeof vi.fn>; renewed: ReturnType<typeof vi.fn> };
  const flush = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    deps = {
      fresh: vi.fn(async (id: number) => `/api/media/${id}?token=old`),
      renewed: vi.fn(async (id: number) => `/api/media/${id}?token=new`),
    };
  });

  afterEach(() => vi.useRealTimers());

  it('after a refused load asks once more with a fresh token, and never a third time', async () => {
    const watch = watchMediaAddress(7, (a) => shown.push(a), deps);
    await flush();
    watch.refused();
    await flush();
    watch.refused();
    await flush();
    expect(deps.renewed.mock.calls).toEqual([[7, '/api/media/7?token=old']]);
    expect(shown).toEqual([
      { src: '', failed: false },
      { src: '/api/media/7?token=old', failed: false },
      { src: '/api/media/7?token=new', failed: false },
    ]);
  });

  it('marks the address failed only when no token can be had', async () => {
    deps.renewed.mockRejectedValueOnce(new Error('Unauthorized'));
    const watch = watchMediaAddress(7, (a) => shown.push(a), deps);
    await flush();
    watch.refused();
    await flush();
    expect(shown.at(-1)).toEqual({ src: '', failed: true });
  });

  it('a refusal before any address, and answers after the stop, change nothing', async () => {
    let answer: (url: string) => void = () => {};
    deps.fresh.mockReturnValueOnce(new Promise<string>((resolve) => (answer = resolve)));
    const watch = watchMediaAddress(7, (a) => shown.push(a), deps);
    watch.refused();
    watch.stop();
    answer('/api/media/7?token=old');
    await flush();
    expect(deps.renewed).not.toHaveBeenCalled();
    expect(shown).toEqual([{ src: '', failed: false }]);
  });
});
