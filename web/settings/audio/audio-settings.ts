// What the settings window holds of audio while it is open: the device lists (made once per
// window; null while they are being listed), the permission warning, the test section and the
// speaker test, all ended by close.
import { readonly, writable } from 'svelte/store';
import {
  enumerateAudioDevices,
  outputSelectionSupported,
  type AudioDeviceList,
  type DeviceLabels,
} from './audio-devices';
import { createAudioPrefs } from './audio-prefs';
import { createAudioTest } from './audio-test';
import { playSpeakerTest } from './speaker-test';

export function createAudioSettings() {
  const prefs = createAudioPrefs(() => localStorage);
  const devices = writable<AudioDeviceList | null>(null);
  const permissionProblem = writable(false);
  const outputSupported = outputSelectionSupported();
  let enumerated = false;

  const test = createAudioTest({
    prefs,
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    createContext: () => new AudioContext(),
    requestFrame: (step) => requestAnimationFrame(step),
    cancelFrame: (id) => cancelAnimationFrame(id),
    createRecorder: (stream, options) => new MediaRecorder(stream, options),
    isTypeSupported: (type) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(type),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
  });

  async function enumerateOnce(labels: DeviceLabels): Promise<void> {
    if (enumerated) return;
    enumerated = true;
    const list = await enumerateAudioDevices(navigator.mediaDevices, labels);
    devices.set(list);
    if (list.permissionProblem) permissionProblem.set(true);
  }

  return {
    prefs,
    devices: readonly(devices),
    permissionProblem,
    outputSupported,
    test,
    enumerateOnce,
    playSpeakerTest: (outputId: string) =>
      playSpeakerTest(outputId, outputSupported, {
        createContext: () => new AudioContext(),
        createAudio: () => new Audio(),
        wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      }),
    close: () => test.close(),
  };
}

export type AudioSettings = ReturnType<typeof createAudioSettings>;
