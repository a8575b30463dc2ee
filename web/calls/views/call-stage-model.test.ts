import { describe, expect, it } from 'vitest';
import type { VoiceOccupant } from '$core/records';
import { me } from '$core/testing/records';
import { callStageModel, nextFocus, type CallStageModel, type FocusState, type StageCall } from './call-stage-model';

const occupant = (id: number, extra: Partial<VoiceOccupant> = {}): VoiceOccupant =>
  ({
    id,
    username: `u${id}`,
    display_name: null,
    avatar_url: null,
    is_muted: false,
    is_deafened: false,
    is_server_muted: false,
    ...extra,
  }) as VoiceOccupant;
const noop = () => undefined;
const screen = {} as MediaStream;

function model(ids: number[], sharers: number[], sharingLocal = false): CallStageModel {
  const call: StageCall = {
    mode: 'channel',
    title: 'lounge',
    labelKey: 'servers.channelVoice',
    occupants: ids.map((id) => occupant(id)),
    muted: false,
    deafened: false,
    connecting: false,
    sharingLocal,
    streams: new Map(sharers.map((id) => [id, screen])),
    actions: { onMute: noop, onDeafen: noop, onShareScreen: noop, onLeave: noop },
  };
  return callStageModel(call, me)!;
}

describe('the call stage model', () => {
  it('puts the own user first, adding them when the list lacks them', () => {
    expect(model([2, 1, 3], []).users.map((u) => u.id)).toEqual([1, 2, 3]);
    expect(model([2, 3], []).users.map((u) => u.id)).toEqual([1, 2, 3]);
    expect(callStageModel(null, me)).toBeNull();
  });

  it('moves the focus to every new remote share, and back to the grid when it stops', () => {
    const steps: [number[], number[], boolean?][] = [
      [[1, 2, 3], []], // grid
      [[1, 2, 3], [], true], // the own share takes no focus
      [[1, 2, 3], [2], true], // ben shares: focus on ben
      [[1, 2, 3], [2, 3], true], // cem shares too: focus moves to cem, ben goes to the strip
      [[1, 2, 3], [2]], // cem stops: back to the grid
      [[1, 2, 3], [2]],
    ];
    let state: FocusState = { focused: null, sharedBefore: [] };
    const seen: (number | null)[] = [];
    for (const [ids, sharers, own] of steps) {
      state = nextFocus(state, model(ids, sharers, own), me.id);
      seen.push(state.focused);
    }
    expect(seen).toEqual([null, null, 2, 3, null, null]);
  });

  it('keeps a focus put by hand on someone who does not share, until they leave', () => {
    let state: FocusState = { focused: 3, sharedBefore: [] };
    state = nextFocus(state, model([1, 2, 3], []), me.id);
    expect(state.focused).toBe(3);
    state = nextFocus(state, model([1, 2], []), me.id);
    expect(state.focused).toBeNull();
    // Several start together: the last of them in the users' order.
    state = nextFocus(state, model([1, 2, 3], [2, 3]), me.id);
    expect(state.focused).toBe(3);
  });
});
