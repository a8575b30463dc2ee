// The page's call engines at sign-out: no call of the signed-out account goes on.
import { get } from 'svelte/store';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { appController } from '$core/session/app-controller';
import { fakeSockets } from '$core/testing/page-sockets';
import { FakePeerConnection } from './testing/engine-fakes';
import { dmCall } from './calls.service';

vi.mock('$core/api/sockets', async (original) =>
  (await import('$core/testing/page-sockets')).withFakeSockets(original),
);
vi.mock('./mic/mic-pipeline', async (original) => {
  const fakes = await import('./testing/engine-fakes');
  return {
    ...(await original<object>()),
    micPipelines: {
      captureMicrophone: async () => fakes.stream('mic', new fakes.FakeTrack('audio')),
      createMicPipeline: async (capture: MediaStream) => ({ stream: capture, stop: () => undefined }),
    },
  };
});
vi.stubGlobal('RTCPeerConnection', FakePeerConnection);

const { voice } = await fakeSockets();

beforeAll(() => {
  voice.open();
  dmCall.bindCallEvents();
});

describe('signing out', () => {
  it('refuses a call that rings and hangs up one that runs', async () => {
    voice.fire('call:incoming', { callerId: 5, callerName: 'ana' });
    await appController.logout();
    expect(voice.emitted.map(([event, payload]) => [event, payload])).toEqual([['call:decline', { callerId: 5 }]]);

    voice.emitted.length = 0;
    expect(await dmCall.initiateCall(2, 'ben')).toBe(true);
    await appController.logout();
    expect(voice.emitted.map(([event]) => event)).toContain('call:end');
    expect(voice.emitted.find(([event]) => event === 'call:end')?.[1]).toEqual({ targetId: 2 });
    expect(get(dmCall.activeCall)).toBeNull();
  });
});
