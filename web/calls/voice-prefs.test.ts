import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '$core/testing/memory-storage';
import { createVoicePrefs } from './voice-prefs';

// A call kind whose toggles say what they did, the way an engine's do.
function call() {
  const session = writable<{ muted: boolean; deafened: boolean } | null>(null);
  const sent: string[] = [];
  return {
    session,
    sent,
    toggleMute: () => {
      session.update((s) => (s ? { ...s, muted: !s.muted } : s));
      sent.push(`mute ${get(session)?.muted}`);
    },
    toggleDeafen: () => {
      session.update((s) => (s ? { ...s, deafened: !s.deafened } : s));
      sent.push(`deafen ${get(session)?.deafened}`);
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the global voice preferences', () => {
  it('start a new call muted after a mute with no call, and leave the preference alone for a call’s own toggle', () => {
    const storage = memoryStorage();
    const voice = call();
    const prefs = createVoicePrefs({ storage: () => storage, calls: [voice] });
    const stop = prefs.applyVoicePrefs();
    prefs.toggleGlobalMute();
    expect(storage.getItem('kavro.voice.mutePref')).toBe('1');
    expect(voice.sent).toEqual([]);

    voice.session.set({ muted: false, deafened: false });
    expect(voice.sent).toEqual([]);
    vi.runAllTimers();
    expect(voice.sent).toEqual(['mute true']);

    // The call's own button: the call changes, the preference does not; the next call starts muted.
    voice.toggleMute();
    expect(get(prefs.voiceMutePref)).toBe(true);
    expect(get(prefs.globalMuted)).toBe(false);
    voice.session.set(null);
    voice.session.set({ muted: false, deafened: false });
    vi.runAllTimers();
    expect(voice.sent.at(-1)).toBe('mute true');
    stop();
  });

  it('count any muted call as muted, and bring every call to a global toggle', () => {
    const voice = call();
    const group = call();
    const prefs = createVoicePrefs({ storage: () => memoryStorage(), calls: [voice, group] });
    expect(get(prefs.globalMuted)).toBe(false);
    voice.session.set({ muted: true, deafened: false });
    expect(get(prefs.globalMuted)).toBe(true);
    expect(get(prefs.voiceMutePref)).toBe(false);

    group.session.set({ muted: false, deafened: true });
    prefs.toggleGlobalDeafen(); // deafened now: the global turns it off everywhere
    expect(group.sent).toEqual(['deafen false']);
    expect(voice.sent).toEqual([]);
    prefs.toggleGlobalMute(); // muted now: off, for the one that is muted
    expect(voice.sent).toEqual(['mute false']);
    expect(get(prefs.globalMuted)).toBe(false);
  });
});
