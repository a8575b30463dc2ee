// The client is in at most one call of any kind: entering another asks first and leaves the
// current one. Each engine registers how to name and end its session, in the order the current
// one is looked up (one-to-one, voice channel, group).
import { confirmDialog, type ConfirmOptions } from '$kit/dialogs/dialogs';
import { translate } from '../../i18n';

export interface CallKindEntry {
  // The session's name, or null without one.
  currentName: () => string | null;
  end: () => void | Promise<void>;
}

export interface CallSwitchDeps {
  confirm: (options: ConfirmOptions) => Promise<boolean>;
}

export function createCallSwitch(deps: CallSwitchDeps) {
  const kinds: CallKindEntry[] = [];

  function currentCallSession(): { name: string; end: CallKindEntry['end'] } | null {
    for (const kind of kinds) {
      const name = kind.currentName();
      if (name !== null) return { name, end: kind.end };
    }
    return null;
  }

  // True when the caller may go on into `target`.
  async function confirmCallSwitch(target: string): Promise<boolean> {
    const current = currentCallSession();
    if (!current) return true;
    const confirmed = await deps.confirm({
      title: translate('voice.switchTitle'),
      message: translate('voice.switchConfirm', { current: current.name, channel: target }),
      confirmLabel: translate('voice.switchConfirmBtn'),
      cancelLabel: translate('common.cancel'),
    });
    if (!confirmed) return false;
    try {
      await current.end();
    } catch {
      // Whatever is left of it goes with the next session's start.
    }
    return true;
  }

  return {
    // `first`: looked up before the kinds registered so far.
    register(kind: CallKindEntry, first = false): void {
      if (first) kinds.unshift(kind);
      else kinds.push(kind);
    },
    currentCallSession,
    confirmCallSwitch,
  };
}

export type CallSwitch = ReturnType<typeof createCallSwitch>;

export const callSwitch: CallSwitch = createCallSwitch({ confirm: confirmDialog });
