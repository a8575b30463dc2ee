// Streamer mode and its three options, a preference of this browser (sign-out keeps it). Views
// read the derived values to blur names; the notifications area reads them to silence sounds and
// hold back desktop notifications.
import { derived, readonly, writable, type Readable } from 'svelte/store';

export const STREAMER_MODE_KEY = 'kavro.streamerMode';
export const STREAMER_SETTINGS_KEY = 'kavro.streamerMode.settings';

export interface StreamerModeSettings {
  hideNames: boolean;
  muteSounds: boolean;
  hideNotifications: boolean;
}

export type StreamerModeOption = keyof StreamerModeSettings;

const DEFAULT_SETTINGS: StreamerModeSettings = { hideNames: true, muteSounds: true, hideNotifications: true };
const OPTIONS = Object.keys(DEFAULT_SETTINGS) as StreamerModeOption[];

function readMode(storage: () => Storage): boolean {
  try {
    return storage().getItem(STREAMER_MODE_KEY) === '1';
  } catch {
    return false;
  }
}

// The stored object laid over the defaults; only a boolean replaces a default.
function readSettings(storage: () => Storage): StreamerModeSettings {
  let stored: unknown = null;
  try {
    stored = JSON.parse(storage().getItem(STREAMER_SETTINGS_KEY) ?? 'null');
  } catch {
    // Unreadable or unparsable: the defaults.
  }
  const settings = { ...DEFAULT_SETTINGS };
  if (stored && typeof stored === 'object') {
    for (const option of OPTIONS) {
      const value = (stored as Record<string, unknown>)[option];
      if (typeof value === 'boolean') settings[option] = value;
    }
  }
  return settings;
}

function persist(storage: () => Storage, write: (s: Storage) => void): void {
  try {
    write(storage());
  } catch {
    // The choice lasts for this page.
  }
}

export function createStreamerPrefs(deps: { storage: () => Storage }) {
  const mode = writable(readMode(deps.storage));
  const settings = writable(readSettings(deps.storage));

  mode.subscribe((on) =>
    persist(deps.storage, (s) => (on ? s.setItem(STREAMER_MODE_KEY, '1') : s.removeItem(STREAMER_MODE_KEY))),
  );
  settings.subscribe((value) => persist(deps.storage, (s) => s.setItem(STREAMER_SETTINGS_KEY, JSON.stringify(value))));

  const whenOn = (option: StreamerModeOption): Readable<boolean> =>
    derived([mode, settings], ([on, value]) => on && value[option]);

  return {
    streamerMode: readonly(mode),
    streamerModeSettings: readonly(settings),
    smHideNames: whenOn('hideNames'),
    smMuteSounds: whenOn('muteSounds'),
    smHideNotifications: whenOn('hideNotifications'),
    setStreamerMode: (on: boolean) => mode.set(on),
    setStreamerModeOption: (option: StreamerModeOption, on: boolean) => {
      if (!OPTIONS.includes(option)) return;
      settings.update((value) => ({ ...value, [option]: on }));
    },
  };
}

export type StreamerPrefs = ReturnType<typeof createStreamerPrefs>;

// The page's streamer preferences.
export const streamerPrefs = createStreamerPrefs({ storage: () => localStorage });
export const {
  streamerMode,
  streamerModeSettings,
  smHideNames,
  smMuteSounds,
  smHideNotifications,
  setStreamerMode,
  setStreamerModeOption,
} = streamerPrefs;
