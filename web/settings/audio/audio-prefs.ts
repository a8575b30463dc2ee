// The audio choices of this device that the settings write: the devices and the two processing
// switches. The microphone pipeline reads the input and the switches at each capture; the output
// device is only the speaker test's.
import { AUTO_GAIN_KEY, ECHO_CANCELLATION_KEY, INPUT_DEVICE_KEY } from '../../calls';

export { AUTO_GAIN_KEY, ECHO_CANCELLATION_KEY, INPUT_DEVICE_KEY };
export const OUTPUT_DEVICE_KEY = 'kavro.audio.outputDeviceId';
export const DEFAULT_DEVICE = 'default';

export type DeviceKey = typeof INPUT_DEVICE_KEY | typeof OUTPUT_DEVICE_KEY;
export type FlagKey = typeof ECHO_CANCELLATION_KEY | typeof AUTO_GAIN_KEY;

export interface AudioPrefs {
  device(key: DeviceKey): string;
  setDevice(key: DeviceKey, deviceId: string): void;
  // Missing means on.
  flag(key: FlagKey): boolean;
  setFlag(key: FlagKey, on: boolean): void;
}

// Storage that refuses reads as empty and forgets writes: the choice lasts for this page.
export function createAudioPrefs(storage: () => Storage): AudioPrefs {
  const read = (key: string): string | null => {
    try {
      return storage().getItem(key);
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): void => {
    try {
      storage().setItem(key, value);
    } catch {
      // Kept for this page only.
    }
  };
  return {
    device: (key) => read(key) || DEFAULT_DEVICE,
    setDevice: write,
    flag: (key) => {
      const value = read(key);
      return value === null ? true : value === '1';
    },
    setFlag: (key, on) => write(key, on ? '1' : '0'),
  };
}
