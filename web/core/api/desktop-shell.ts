// The desktop host injects its bridge object before any module runs; a plain browser has none.

interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function bridgeOf(win: Window | undefined): HostBridge | null {
  const bridge: unknown = win && (win as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
  return typeof bridge === 'object' && bridge !== null ? (bridge as HostBridge) : null;
}

const pageWindow = (): Window | undefined => (typeof window === 'undefined' ? undefined : window);

export function isDesktopShell(win: Window | undefined = pageWindow()): boolean {
  return bridgeOf(win) !== null;
}

// Calls a host command; rejects with the host's text, or at once outside the host.
export function invokeHost(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = bridgeOf(pageWindow());
  if (!bridge) return Promise.reject(new Error('not running in the desktop host'));
  return bridge.invoke(command, args);
}
