// What the call stage shows of the current call, and which tile has the focus: pure functions of
// the call stores, so that the stage only draws.
import type { User, VoiceOccupant } from '$core/records';

export type StageMode = 'channel' | 'dm' | 'group';

export interface StageUser {
  id: number;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  is_muted: boolean;
  is_deafened: boolean;
  is_server_muted: boolean;
}

export interface CallStageModel {
  mode: StageMode;
  title: string;
  labelKey: string;
  users: StageUser[];
  muted: boolean;
  deafened: boolean;
  connecting: boolean;
  sharingLocal: boolean;
  streams: ReadonlyMap<number, MediaStream>;
  onMute: () => void;
  onDeafen: () => void;
  onShareScreen: () => void;
  onLeave: () => void;
}

// What the stage reads of a participant.
export type StageOccupant = Pick<
  VoiceOccupant,
  'id' | 'username' | 'display_name' | 'avatar_url' | 'is_muted' | 'is_deafened' | 'is_server_muted'
>;

// One running call as the stage reads it.
export interface StageCall {
  mode: StageMode;
  title: string;
  labelKey: string;
  occupants: readonly StageOccupant[];
  muted: boolean;
  deafened: boolean;
  connecting: boolean;
  sharingLocal: boolean;
  streams: ReadonlyMap<number, MediaStream>;
  actions: Pick<CallStageModel, 'onMute' | 'onDeafen' | 'onShareScreen' | 'onLeave'>;
}

function ownRecord(me: User): StageUser {
  return {
    id: me.id,
    username: me.username || '?',
    display_name: me.display_name,
    avatar_url: me.avatar_url,
    is_muted: false,
    is_deafened: false,
    is_server_muted: false,
  };
}

// The own user first (put there when the list lacks them), then the others in the list's order.
export function callStageModel(call: StageCall | null, me: User | null): CallStageModel | null {
  if (!call) return null;
  const listed: StageUser[] = call.occupants.map((o) => ({
    id: o.id,
    username: o.username,
    display_name: o.display_name,
    avatar_url: o.avatar_url,
    is_muted: o.is_muted === true,
    is_deafened: o.is_deafened === true,
    is_server_muted: o.is_server_muted === true,
  }));
  const own = me ? (listed.find((u) => u.id === me.id) ?? ownRecord(me)) : null;
  const users = own ? [own, ...listed.filter((u) => u.id !== own.id)] : listed;
  return {
    mode: call.mode,
    title: call.title,
    labelKey: call.labelKey,
    users,
    muted: call.muted,
    deafened: call.deafened,
    connecting: call.connecting,
    sharingLocal: call.sharingLocal,
    streams: call.streams,
    ...call.actions,
  };
}

// Who shares on the stage, in the order of its users: the own user while sharing, anyone else
// whose stream is there (the sharing sets are not read).
export function sharingNow(model: CallStageModel, myId: number | null): number[] {
  return model.users.filter((u) => (u.id === myId ? model.sharingLocal : model.streams.has(u.id))).map((u) => u.id);
}

export interface FocusState {
  focused: number | null;
  sharedBefore: readonly number[];
}

// A new remote share takes the focus (the last of several that start together); a focused user
// who left, or who shared and stopped, loses it; a focus put by hand on someone who does not
// share stays while they are there. The own share never takes the focus.
export function nextFocus(state: FocusState, model: CallStageModel, myId: number | null): FocusState {
  const sharing = sharingNow(model, myId);
  let focused = state.focused;
  for (const id of sharing) {
    if (id !== myId && !state.sharedBefore.includes(id)) focused = id;
  }
  if (focused !== null) {
    const present = model.users.some((u) => u.id === focused);
    const stopped = state.sharedBefore.includes(focused) && !sharing.includes(focused);
    if (!present || stopped) focused = null;
  }
  return { focused, sharedBefore: sharing };
}

// The name on a tile.
export const tileName = (u: Pick<StageUser, 'id' | 'username' | 'display_name'>): string =>
  u.display_name || u.username || `#${u.id}`;
