// The audio devices the settings list. Labels are readable only once the page may use the
// microphone, so the listing first captures it for a moment.
export interface AudioDevice {
  deviceId: string;
  label: string;
}

export interface AudioDeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
  // The microphone was refused: the labels may be empty.
  permissionProblem: boolean;
}

export interface DeviceLabels {
  input: string;
  output: string;
}

type MediaDevicesLike = Pick<MediaDevices, 'getUserMedia' | 'enumerateDevices'>;

// A device without a label is called by its section and its place in it, from 1.
export function labelDevices(
  devices: readonly MediaDeviceInfo[],
  kind: MediaDeviceKind,
  section: string,
): AudioDevice[] {
  return devices
    .filter((d) => d.kind === kind)
    .map((d, index) => ({ deviceId: d.deviceId, label: d.label || `${section} ${index + 1}` }));
}

export async function enumerateAudioDevices(
  media: MediaDevicesLike | undefined,
  labels: DeviceLabels,
): Promise<AudioDeviceList> {
  const list: AudioDeviceList = { inputs: [], outputs: [], permissionProblem: false };
  if (!media?.enumerateDevices) return list;
  try {
    const probe = await media.getUserMedia({ audio: true });
    for (const track of probe.getTracks()) track.stop();
  } catch {
    list.permissionProblem = true;
  }
  try {
    const devices = await media.enumerateDevices();
    list.inputs = labelDevices(devices, 'audioinput', labels.input);
    list.outputs = labelDevices(devices, 'audiooutput', labels.output);
  } catch (error) {
    console.warn('[settings] enumerateDevices failed:', error);
  }
  return list;
}

// Whether media elements can choose where they play.
export const outputSelectionSupported = (): boolean =>
  typeof HTMLMediaElement !== 'undefined' && 'setSinkId' in HTMLMediaElement.prototype;
