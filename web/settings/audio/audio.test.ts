import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '$core/testing/memory-storage';
import { enumerateAudioDevices, labelDevices } from './audio-devices';
import { createAudioPrefs, INPUT_DEVICE_KEY, OUTPUT_DEVICE_KEY, ECHO_CANCELLATION_KEY } from './audio-prefs';
import { createAudioTest, recorderFormat, testCaptureConstraints, type AudioTestDeps } from './audio-test';
import { levelOf, smoothLevel } from './level-meter';
import { playSpeakerTest, scheduleTones } from './speaker-test';

// A constant signal of that loudness.
const samplesAt = (decibels: number): Float32Array => new Float32Array(1024).fill(10 ** (decibels / 20));

describe('level meter', () => {
  it.each([
    { decibels: -70, level: 0 },
    { decibels: -60, level: 0 },
    { decibels: -30, level: 50 },
    { decibels: 0, level: 100 },
    { decibels: 6, level: 100 },
  ])('$decibels dB reads $level', ({ decibels, level }) => {
    expect(levelOf(samplesAt(decibels))).toBeCloseTo(level, 4);
  });

  it('silence is empty', () => expect(levelOf(new Float32Array(1024))).toBe(0));

  it('jumps up at once and falls smoothly', () => {
    expect(smoothLevel(20, 80)).toBe(80);
    expect(smoothLevel(80, 0)).toBeCloseTo(62.4, 6);
    expect(smoothLevel(50, 40)).toBeCloseTo(0.78 * 50 + 0.22 * 40, 6);
  });
});

describe('devices', () => {
  const device = (kind: MediaDeviceKind, deviceId: string, label = ''): MediaDeviceInfo =>
    ({ kind, deviceId, label, groupId: '', toJSON: () => ({}) }) as MediaDeviceInfo;
  const all = [
    device('audioinput', 'mic-a', 'Desk mic'),
    device('videoinput', 'cam'),
    device('audioinput', 'mic-b'),
    device('audiooutput', 'spk', ''),
  ];

  it('names an unlabelled device by its section and its place from 1', () => {
    expect(labelDevices(all, 'audioinput', 'Input device (microphone)')).toEqual([
      { deviceId: 'mic-a', label: 'Desk mic' },
      { deviceId: 'mic-b', label: 'Input device (microphone) 2' },
    ]);
  });

  it('captures once so labels show, stops that capture, and says when the microphone was refused', async () => {
    const stop = vi.fn();
    const granted = {
      getUserMedia: vi.fn(async () => ({ getTracks: () => [{ stop }] }) as unknown as MediaStream),
      enumerateDevices: async () => all,
    };
    const list = await enumerateAudioDevices(granted, { input: 'In', output: 'Out' });
    expect(granted.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(stop).toHaveBeenCalled();
    expect(list).toEqual({
      inputs: [
        { deviceId: 'mic-a', label: 'Desk mic' },
        { deviceId: 'mic-b', label: 'In 2' },
      ],
      outputs: [{ deviceId: 'spk', label: 'Out 1' }],
      permissionProblem: false,
    });
    const refused = { getUserMedia: () => Promise.reject(new Error('denied')), enumerateDevices: async () => all };
    expect((await enumerateAudioDevices(refused, { input: 'In', output: 'Out' })).permissionProblem).toBe(true);
  });

  it('stores the choices; missing switches are on, "System default" is "default"', () => {
    const storage = memoryStorage();
    const prefs = createAudioPrefs(() => storage);
    expect(prefs.device(INPUT_DEVICE_KEY)).toBe('default');
    expect(prefs.flag(ECHO_CANCELLATION_KEY)).toBe(true);
    prefs.setDevice(OUTPUT_DEVICE_KEY, 'default');
    prefs.setFlag(ECHO_CANCELLATION_KEY, false);
    expect(storage.getItem(OUTPUT_DEVICE_KEY)).toBe('default');
    expect(storage.getItem(ECHO_CANCELLATION_KEY)).toBe('0');
    expect(prefs.flag(ECHO_CANCELLATION_KEY)).toBe(false);
  });
});

class FakeRecorder {
  state: RecordingState = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(
    readonly stream: MediaStream,
    readonly mimeType: string,
  ) {}
  start(): void {
    this.state = 'recording';
  }
  stop(): void {
    if (this.state === 'inactive') return;
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob([]) });
    this.ondataavailable?.({ data: new Blob(['voice']) });
    this.onstop?.();
  }
}

describe('test capture, mic check and recorder', () => {
  let storage: Storage;
  let stops: number;
  let captures: MediaStreamConstraints[];
  let recorders: FakeRecorder[];
  let frames: (() => void)[];
  let urls: string[];
  let revoked: string[];
  let contextsClosed: number;
  let deps: AudioTestDeps;

  beforeEach(() => {
    vi.useFakeTimers();
    storage = memoryStorage();
    stops = 0;
    captures = [];
    recorders = [];
    frames = [];
    urls = [];
    revoked = [];
    contextsClosed = 0;
    const stream = { getTracks: () => [{ stop: () => (stops += 1) }] } as unknown as MediaStream;
    deps = {
      prefs: createAudioPrefs(() => storage),
      getUserMedia: async (constraints) => {
        captures.push(constraints);
        return stream;
      },
      createContext: () =>
        ({
          createMediaStreamSource: () => ({ connect: () => undefined, disconnect: () => undefined }),
          createAnalyser: () => ({
            fftSize: 0,
            disconnect: () => undefined,
            getFloatTimeDomainData: (into: Float32Array) => into.set(samplesAt(-30)),
          }),
          close: async () => {
            contextsClosed += 1;
          },
        }) as unknown as AudioContext,
      requestFrame: (step) => frames.push(step),
      cancelFrame: () => undefined,
      createRecorder: (s, options) => {
        const recorder = new FakeRecorder(s, options?.mimeType ?? '');
        recorders.push(recorder);
        return recorder as unknown as MediaRecorder;
      },
      isTypeSupported: (type) => type === 'audio/webm',
      createObjectURL: () => {
        urls.push(`blob:${urls.length + 1}`);
        return urls.at(-1) as string;
      },
      revokeObjectURL: (url) => revoked.push(url),
    };
  });

  afterEach(() => vi.useRealTimers());

  it('captures the chosen input exactly, with the chosen processing and no webview noise suppression', () => {
    storage.setItem(INPUT_DEVICE_KEY, 'mic-b');
    storage.setItem(ECHO_CANCELLATION_KEY, '0');
    expect(testCaptureConstraints(createAudioPrefs(() => storage))).toEqual({
      audio: { deviceId: { exact: 'mic-b' }, echoCancellation: false, autoGainControl: true, noiseSuppression: false },
      video: false,
    });
    storage.setItem(INPUT_DEVICE_KEY, 'default');
    expect(testCaptureConstraints(createAudioPrefs(() => storage)).audio).not.toHaveProperty('deviceId');
  });

  it('picks the first recorder format the browser takes, else its default', () => {
    expect(recorderFormat((t) => t.startsWith('audio/webm'))).toBe('audio/webm;codecs=opus');
    expect(recorderFormat((t) => t === 'audio/webm')).toBe('audio/webm');
    expect(recorderFormat(() => false)).toBeUndefined();
  });

  it('the mic check shows the level; the check and a recording share one capture, let go when both end', async () => {
    const test = createAudioTest(deps);
    await test.toggleMicCheck();
    frames.shift()?.();
    expect(get(test.level)).toBeCloseTo(50, 4);
    await test.toggleTestRecording();
    expect(captures).toHaveLength(1);
    await test.toggleMicCheck();
    expect(get(test.level)).toBe(0);
    expect(contextsClosed).toBe(1);
    expect(stops).toBe(0);
    await test.toggleTestRecording();
    await vi.advanceTimersByTimeAsync(0);
    expect(stops).toBe(1);
  });

  it('the recorder stops by itself after 8 s; a new recording frees the old sample when it stops', async () => {
    const test = createAudioTest(deps);
    await test.toggleTestRecording();
    expect(get(test.recorder)).toBe('recording');
    await vi.advanceTimersByTimeAsync(7_999);
    expect(get(test.seconds)).toBe(7);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(test.recorder)).toBe('idle');
    expect(get(test.seconds)).toBe(8);
    expect(get(test.sample)).toEqual({ url: 'blob:1', type: 'audio/webm' });

    await test.toggleTestRecording();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(revoked).toEqual([]);
    await test.toggleTestRecording();
    expect(revoked).toEqual(['blob:1']);
    expect(get(test.sample)?.url).toBe('blob:2');
    test.deleteSample();
    expect(revoked).toEqual(['blob:1', 'blob:2']);
    expect(get(test.seconds)).toBe(0);
  });

  it('pressed again while the microphone is being granted, starts one recorder that counts once a second', async () => {
    let grant: () => void = () => undefined;
    const granted = deps.getUserMedia;
    deps.getUserMedia = (constraints) => new Promise((resolve) => (grant = () => resolve(granted(constraints))));
    const test = createAudioTest(deps);
    const states: string[] = [];
    test.recorder.subscribe((state) => states.push(state));
    const first = test.toggleTestRecording();
    const second = test.toggleTestRecording();
    expect(get(test.recorder)).toBe('starting');
    grant();
    await Promise.all([first, second]);
    expect(recorders).toHaveLength(1);
    expect(captures).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(get(test.seconds)).toBe(3);
    await test.toggleTestRecording();
    expect(recorders[0].state).toBe('inactive');
    expect(states).toEqual(['idle', 'starting', 'recording', 'idle']);
  });

  it('a refused microphone rejects and leaves nothing running', async () => {
    deps.getUserMedia = () => Promise.reject(new Error('Permission denied'));
    const test = createAudioTest(deps);
    await expect(test.toggleMicCheck()).rejects.toThrow('Permission denied');
    await expect(test.toggleTestRecording()).rejects.toThrow('Permission denied');
    expect(get(test.checking)).toBe(false);
    expect(get(test.recorder)).toBe('idle');
  });

  it('closing the window stops the meter, the recording and the capture and frees the sample', async () => {
    const test = createAudioTest(deps);
    await test.toggleTestRecording();
    await test.toggleTestRecording();
    await test.toggleMicCheck();
    await test.toggleTestRecording();
    test.close();
    expect(get(test.checking)).toBe(false);
    expect(get(test.recorder)).toBe('idle');
    expect(get(test.sample)).toBeNull();
    expect(revoked).toEqual(['blob:1']);
    expect(contextsClosed).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(stops).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(urls).toEqual(['blob:1']);
  });
});

describe('speaker test', () => {
  function fakeContext() {
    const events: string[] = [];
    const param = (name: string) => ({
      value: 0,
      setValueAtTime: (v: number, t: number) => events.push(`${name} ${v}@${t.toFixed(2)}`),
      linearRampToValueAtTime: (v: number, t: number) => events.push(`${name} ramp ${v}@${t.toFixed(2)}`),
    });
    const context = {
      currentTime: 1,
      destination: { name: 'speakers' },
      closed: false,
      createOscillator: () => {
        const frequency = param('f');
        return {
          type: '',
          frequency,
          connect: () => undefined,
          start: (t: number) => events.push(`start ${frequency.value}@${t.toFixed(2)}`),
          stop: (t: number) => events.push(`stop@${t.toFixed(2)}`),
        };
      },
      createGain: () => ({ gain: param('g'), connect: (to: { name?: string }) => events.push(`to ${to.name}`) }),
      createMediaStreamDestination: () => ({ name: 'routed', stream: { id: 'routed' } }),
      close: async () => {
        context.closed = true;
      },
    };
    return { context, events };
  }

  it('plays the three tones with their envelopes', () => {
    const { context, events } = fakeContext();
    scheduleTones(context as unknown as AudioContext, context.destination as unknown as AudioNode);
    expect(events).toEqual([
      'g 0@1.00',
      'g ramp 0.25@1.02',
      'g ramp 0@1.22',
      'to speakers',
      'start 523.25@1.00',
      'stop@1.27',
      'g 0@1.18',
      'g ramp 0.25@1.20',
      'g ramp 0@1.40',
      'to speakers',
      'start 659.25@1.18',
      'stop@1.45',
      'g 0@1.36',
      'g ramp 0.25@1.38',
      'g ramp 0@1.58',
      'to speakers',
      'start 783.99@1.36',
      'stop@1.63',
    ]);
  });

  it.each([
    { name: 'a chosen output where supported', output: 'spk', supported: true, routed: true },
    { name: 'the default output', output: 'default', supported: true, routed: false },
    { name: 'any output where unsupported', output: 'spk', supported: false, routed: false },
  ])('plays to $name, and tears everything down after 750 ms', async ({ output, supported, routed }) => {
    const { context, events } = fakeContext();
    const element = {
      srcObject: null as unknown,
      sink: '',
      paused: false,
      setSinkId: async (id: string) => void (element.sink = id),
      play: async () => undefined,
      pause: () => void (element.paused = true),
    };
    const waits: number[] = [];
    await playSpeakerTest(output, supported, {
      createContext: () => context as unknown as AudioContext,
      createAudio: () => element as unknown as HTMLAudioElement,
      wait: async (ms) => void waits.push(ms),
    });
    expect(events.filter((e) => e.startsWith('to '))).toEqual(Array(3).fill(routed ? 'to routed' : 'to speakers'));
    expect(element.sink).toBe(routed ? 'spk' : '');
    expect(element.paused).toBe(routed);
    expect(element.srcObject).toBeNull();
    expect(waits).toEqual([750]);
    expect(context.closed).toBe(true);
  });
});
