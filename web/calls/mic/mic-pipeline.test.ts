import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '$core/testing/memory-storage';
import { createMicPipelines, RNNOISE_START_MS, type MicPipelineDeps } from './mic-pipeline';

// An audio graph that records what is connected to what.
class FakeNode {
  readonly targets = new Set<FakeNode>();
  readonly port = {
    posted: [] as unknown[],
    postMessage: (m: unknown) => this.port.posted.push(m),
    onmessage: null as ((event: { data: unknown }) => void) | null,
  };
  onprocessorerror: (() => void) | null = null;
  constructor(
    readonly name: string,
    readonly options?: AudioWorkletNodeOptions,
  ) {}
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

// Where a set-up breaks: the WebAssembly load, the worklet modules, the RNNoise processor's
// constructor on the audio thread, or a processor that never says it started.
type Failure = 'binary' | 'worklets' | 'processor' | 'silent processor';

const compiledRnnoise = { compiled: 'rnnoise' } as unknown as WebAssembly.Module;

function setup(stored: Record<string, string> = {}, failAt: Failure | null = null) {
  const storage = memoryStorage();
  for (const [key, value] of Object.entries(stored)) storage.setItem(key, value);
  let failure = failAt;
  const nodes: FakeNode[] = [];
  const node = (name: string, options?: AudioWorkletNodeOptions): FakeNode => {
    const made = new FakeNode(name, options);
    nodes.push(made);
    return made;
  };
  const destination = Object.assign(node('destination'), { stream: { published: true } });
  let contexts = 0;
  let closed = 0;
  const context = {
    state: 'suspended',
    resume: async () => undefined,
    close: async () => {
      closed += 1;
    },
    createMediaStreamDestination: () => destination,
    createMediaStreamSource: (s: { name: string }) => node(`source ${s.name}`),
  } as unknown as AudioContext;
  vi.stubGlobal(
    'AudioWorkletNode',
    class {
      constructor(_ctx: unknown, name: string, options?: AudioWorkletNodeOptions) {
        const made = node(name, options);
        // The real processor is built on the audio thread and answers from there.
        if (name === 'kavro-rnnoise') {
          const mode = failure;
          queueMicrotask(() => {
            if (mode === 'processor') made.onprocessorerror?.();
            else if (mode !== 'silent processor') made.port.onmessage?.({ data: { type: 'ready' } });
          });
        }
        return made;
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
    loadRnnoise: async () => {
      if (failure === 'binary') throw new Error('HTTP 404');
      return compiledRnnoise;
    },
    createContext: () => {
      contexts += 1;
      return context;
    },
    addWorklets: async () => {
      if (failure === 'worklets') throw new Error('no worklets');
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
    contexts: () => contexts,
    closed: () => closed,
    mend: () => {
      failure = null;
    },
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
    for (const c of cases)
      expect(setup(c.stored).pipelines.getMicConstraints(), JSON.stringify(c.stored)).toEqual(c.want);
    const s = setup({ 'kavro.noiseSuppression': 'true' });
    expect(get(s.pipelines.noiseSuppressionEnabled)).toBe(false);
    expect(s.storage.getItem('kavro.noiseSuppression')).toBe('0');
  });

  it('routes through RNNoise and the gate, or straight through, and keeps its published stream', async () => {
    const on = setup();
    const first = await on.pipelines.createMicPipeline(capture('raw'));
    expect(first.stream).toBe(on.destination.stream);
    expect(on.route()).toBe('source raw → kavro-rnnoise → kavro-noise-gate → destination');
    // The processor gets the page's compiled module, not a script to compile on the audio thread.
    const rnnoise = on.nodes.find((n) => n.name === 'kavro-rnnoise')!;
    expect(rnnoise.options?.processorOptions).toEqual({ maxChannels: 1, module: compiledRnnoise });
    expect(get(on.pipelines.noiseSuppressionUnavailable)).toBe(false);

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
    expect(s.closed()).toBe(1);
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

  it.each([
    { failure: 'binary', contexts: 0 },
    { failure: 'worklets', contexts: 1 },
    { failure: 'processor', contexts: 1 },
    { failure: 'silent processor', contexts: 1 },
  ] as const)(
    'publishes the raw capture and says so when the $failure fails; the next set-up tries again',
    async ({ failure, contexts }) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        const s = setup({}, failure);
        const raw = capture('raw');
        const made = s.pipelines.createMicPipeline(raw);
        await vi.advanceTimersByTimeAsync(RNNOISE_START_MS);
        const pipeline = await made;
        expect(pipeline.stream).toBe(raw);
        expect(s.contexts()).toBe(contexts);
        expect(s.closed()).toBe(contexts);
        expect(console.warn).toHaveBeenCalledWith(
          '[noise-suppression] setup failed; publishing raw mic',
          expect.any(Error),
        );
        // Shown while noise suppression is wanted; switched off, the raw capture is what was asked for.
        expect(get(s.pipelines.noiseSuppressionUnavailable)).toBe(true);
        s.pipelines.noiseSuppressionEnabled.set(false);
        expect(get(s.pipelines.noiseSuppressionUnavailable)).toBe(false);
        s.pipelines.noiseSuppressionEnabled.set(true);
        await vi.advanceTimersByTimeAsync(0);
        // A raw pipeline does not capture again on a switch.
        expect(s.captures).toEqual([]);
        pipeline.stop();
        expect(raw.tracks[0].stopped).toBe(true);

        s.mend();
        const next = await s.pipelines.createMicPipeline(capture('again'));
        expect(next.stream).toBe(s.destination.stream);
        expect(get(s.pipelines.noiseSuppressionUnavailable)).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('publishes a capture without audio as it is', async () => {
    const screenOnly = capture('video', ['video']);
    const passed = await setup().pipelines.createMicPipeline(screenOnly);
    expect(passed.stream).toBe(screenOnly);
    passed.stop();
    expect(screenOnly.tracks[0].stopped).toBe(true);
  });
});
