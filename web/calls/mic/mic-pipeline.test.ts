import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '$core/testing/memory-storage';
import { createMicPipelines, type MicPipelineDeps } from './mic-pipeline';

// An audio graph that records what is connected to what.
class FakeNode {
  readonly targets = new Set<FakeNode>();
  readonly port = { posted: [] as unknown[], postMessage: (m: unknown) => this.port.posted.push(m) };
  constructor(readonly name: string) {}
  connect(target: FakeNode): void {
    this.targets.add(target);
  }
  disconnect(): void {
    this.targets.clear();
  }
}

class FakeTrack {
  stopped = false;
  constructor(readonly kind: string) {}
  stop(): void {
    this.stopped = true;
  }
}

function capture(name: string, kinds = ['audio']): MediaStream & { name: string; tracks: FakeTrack[] } {
  const tracks = kinds.map((k) => new FakeTrack(k));
  return {
    name,
    tracks,
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
  } as unknown as MediaStream & { name: string; tracks: FakeTrack[] };
}

function setup(stored: Record<string, string> = {}, failAt: 'worklets' | null = null) {
  const storage = memoryStorage();
  for (const [key, value] of Object.entries(stored)) storage.setItem(key, value);
  const nodes: FakeNode[] = [];
  const node = (name: string): FakeNode => {
    const made = new FakeNode(name);
    nodes.push(made);
    return made;
  };
  const destination = Object.assign(node('destination'), { stream: { published: true } });
  let closed = false;
  const context = {
    state: 'suspended',
    resume: async () => undefined,
    close: async () => {
      closed = true;
    },
    createMediaStreamDestination: () => destination,
    createMediaStreamSource: (s: { name: string }) => node(`source ${s.name}`),
  } as unknown as AudioContext;
  vi.stubGlobal(
    'AudioWorkletNode',
    class {
      constructor(_ctx: unknown, name: string) {
        return node(name);
      }
    },
  );
  const captures: MediaStreamConstraints[] = [];
  let next = 0;
  let pendingCapture: (() => void) | null = null;
  let refusing = false;
  const deps: MicPipelineDeps = {
    storage: () => storage,
    getUserMedia: (constraints) => {
      captures.push(constraints);
      if (refusing) return Promise.reject(new DOMException('busy', 'NotReadableError'));
      next += 1;
      const made = capture(`capture ${next}`);
      // Captures resolve when the test lets them.
      return new Promise((resolve) => {
        pendingCapture = () => resolve(made);
      });
    },
    createContext: () => context,
    addWorklets: async () => {
      if (failAt === 'worklets') throw new Error('no worklets');
    },
  };
  const pipelines = createMicPipelines(deps);
  // What the destination hears, from the source it is fed by, as a chain of names.
  const route = (): string => {
    const source = [...nodes].reverse().find((n) => n.name.startsWith('source') && n.targets.size > 0);
    const chain: string[] = [];
    for (let at: FakeNode | undefined = source; at; at = [...at.targets][0]) chain.push(at.name);
    return chain.join(' → ');
  };
  return {
    pipelines,
    storage,
    nodes,
    captures,
    route,
    destination,
    closed: () => closed,
    releaseCapture: () => pendingCapture?.(),
    refuseCaptures: () => {
      refusing = true;
    },
  };
}

const settle = async (): Promise<void> => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => undefined));
afterEach(() => vi.restoreAllMocks());

describe('the microphone pipeline', () => {
  it('asks for the stored device as an ideal and leaves the webview its own noise suppression off', () => {
    const cases: { stored: Record<string, string>; want: MediaTrackConstraints }[] = [
      {
        stored: {},
        want: { echoCancellation: true, noiseSuppression: false, autoGainControl: true },
      },
      {
        stored: { 'kavro.audio.inputDeviceId': 'mic-2', 'kavro.audio.echoCancellation': '0' },
        want: { deviceId: { ideal: 'mic-2' }, echoCancellation: false, noiseSuppression: false, autoGainControl: true },
      },
      {
        stored: { 'kavro.audio.inputDeviceId': 'default', 'kavro.audio.autoGainControl': 'yes' },
        want: { echoCancellation: true, noiseSuppression: false, autoGainControl: false },
      },
      {
        stored: { 'kavro.noiseSuppression': '0', 'kavro.audio.echoCancellation': '1' },
        want: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      },
    ];
    for (const c of cases) expect(setup(c.stored).pipelines.getMicConstraints(), JSON.stringify(c.stored)).toEqual(c.want);
    const s = setup({ 'kavro.noiseSuppression': 'true' });
    expect(get(s.pipelines.noiseSuppressionEnabled)).toBe(false);
    expect(s.storage.getItem('kavro.noiseSuppression')).toBe('0');
  });

  it('routes through RNNoise and the gate, or straight through, and keeps its published stream', async () => {
    const on = setup();
    const first = await on.pipelines.createMicPipeline(capture('raw'));
    expect(first.stream).toBe(on.destination.stream);
    expect(on.route()).toBe('source raw → kavro-rnnoise → kavro-noise-gate → destination');

    const off = setup({ 'kavro.noiseSuppression': '0' });
    await off.pipelines.createMicPipeline(capture('raw'));
    expect(off.route()).toBe('source raw → destination');
  });

  it('captures anew on a switch, one capture at a time, ending on the last value', async () => {
    const s = setup();
    const raw = capture('raw');
    const pipeline = await s.pipelines.createMicPipeline(raw);
    s.pipelines.noiseSuppressionEnabled.set(false);
    s.pipelines.noiseSuppressionEnabled.set(true);
    s.pipelines.noiseSuppressionEnabled.set(false);
    s.pipelines.noiseSuppressionEnabled.set(true);
    await settle();
    expect(s.captures).toHaveLength(1);
    expect(s.captures[0]).toEqual({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      video: false,
    });
    s.releaseCapture();
    await settle();
    // The raw route took the first capture; the old capture went only after it.
    expect(raw.tracks[0].stopped).toBe(true);
    expect(s.captures).toHaveLength(2);
    s.releaseCapture();
    await settle();
    expect(s.captures).toHaveLength(2);
    expect(s.route()).toBe('source capture 2 → kavro-rnnoise → kavro-noise-gate → destination');
    expect(pipeline.stream).toBe(s.destination.stream);

    pipeline.stop();
    const rnnoise = s.nodes.find((n) => n.name === 'kavro-rnnoise')!;
    expect(rnnoise.port.posted).toEqual([{ type: 'destroy' }]);
    expect(s.closed()).toBe(true);
    s.pipelines.noiseSuppressionEnabled.set(false);
    await settle();
    expect(s.captures).toHaveLength(2);
  });

  it('keeps the running capture when a new one is refused', async () => {
    const s = setup();
    const raw = capture('raw');
    await s.pipelines.createMicPipeline(raw);
    s.refuseCaptures();
    s.pipelines.noiseSuppressionEnabled.set(false);
    await settle();
    expect(s.captures).toHaveLength(1);
    expect(raw.tracks[0].stopped).toBe(false);
    expect(s.route()).toBe('source raw → kavro-rnnoise → kavro-noise-gate → destination');
    expect(console.warn).toHaveBeenCalledWith('[noise-suppression] mic re-acquire failed; keeping current capture');
  });

  it('publishes the raw capture when it cannot build the graph, and a capture without audio as it is', async () => {
    const s = setup({}, 'worklets');
    const raw = capture('raw');
    const pipeline = await s.pipelines.createMicPipeline(raw);
    expect(pipeline.stream).toBe(raw);
    expect(s.closed()).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[noise-suppression] setup failed; publishing raw mic');
    pipeline.stop();
    expect(raw.tracks[0].stopped).toBe(true);

    const screenOnly = capture('video', ['video']);
    const passed = await setup().pipelines.createMicPipeline(screenOnly);
    expect(passed.stream).toBe(screenOnly);
    passed.stop();
    expect(screenOnly.tracks[0].stopped).toBe(true);
  });
});
