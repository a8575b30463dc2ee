// The two global voice preferences: every new call starts muted or deafened as they say, and
// the user panel's buttons flip them and bring every running call to them. A call's own buttons
// change that call only.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';

export const MUTE_PREF_KEY = 'kavro.voice.mutePref';
export const DEAFEN_PREF_KEY = 'kavro.voice.deafenPref';

// One kind of call as the preferences drive it, in the order they are brought along.
export interface CallControls {
  session: Readable<{ muted: boolean; deafened: boolean } | null>;
  toggleMute: () => void;
  toggleDeafen: () => void;
}

function storedPref(storage: () => Storage, key: string): Writable<boolean> {
  let initial = false;
  try {
    initial = storage().getItem(key) === '1';
  } catch {
    // Unreadable: off.
  }
  const pref = writable(initial);
  pref.subscribe((on) => {
    try {
      storage().setItem(key, on ? '1' : '0');
    } catch {
      // The choice lasts for this page.
    }
  });
  return pref;
}

export function createVoicePrefs(deps: { storage: () => Storage; calls: readonly CallControls[] }) {
  const voiceMutePref = storedPref(deps.storage, MUTE_PREF_KEY);
  const voiceDeafenPref = storedPref(deps.storage, DEAFEN_PREF_KEY);
  const sessions = deps.calls.map((c) => c.session);

  // With any call: whether one of them is; without: the preference.
  const globalOf = (pref: Readable<boolean>, field: 'muted' | 'deafened'): Readable<boolean> =>
    derived([pref, ...sessions], ([preferred, ...running]) => {
      const live = running.filter((s) => s !== null);
      return live.length > 0 ? live.some((s) => s[field]) : (preferred as boolean);
    });
  const globalMuted = globalOf(voiceMutePref, 'muted');
  const globalDeafened = globalOf(voiceDeafenPref, 'deafened');

  function toggleGlobal(global: Readable<boolean>, pref: Writable<boolean>, field: 'muted' | 'deafened'): void {
    const next = !get(global);
    pref.set(next);
    for (const call of deps.calls) {
      const session = get(call.session);
      if (session && session[field] !== next) (field === 'muted' ? call.toggleMute : call.toggleDeafen)();
    }
  }

  // A call that starts takes the preferences right after its join goes out. Once per page.
  let applying: (() => void) | null = null;
  function applyVoicePrefs(): () => void {
    if (applying) return applying;
    const stops = deps.calls.map((call) => {
      let had = false;
      return call.session.subscribe((session) => {
        const started = session !== null && !had;
        had = session !== null;
        if (!started) return;
        setTimeout(() => {
          const now = get(call.session);
          if (!now) return;
          if (now.muted !== get(voiceMutePref)) call.toggleMute();
          if (now.deafened !== get(voiceDeafenPref)) call.toggleDeafen();
        }, 0);
      });
    });
    applying = () => {
      stops.forEach((stop) => stop());
      applying = null;
    };
    return applying;
  }

  return {
    voiceMutePref,
    voiceDeafenPref,
    globalMuted,
    globalDeafened,
    toggleGlobalMute: () => toggleGlobal(globalMuted, voiceMutePref, 'muted'),
    toggleGlobalDeafen: () => toggleGlobal(globalDeafened, voiceDeafenPref, 'deafened'),
    applyVoicePrefs,
  };
}

export type VoicePrefs = ReturnType<typeof createVoicePrefs>;
