// The web client's side of the desktop host's bridge. The host defines `window.__KAVRO_HOST__`
// before any module runs; invokeHost and listenHost are the only way the client talks to it.

export interface HostEvent<T = unknown> {
  readonly event?: string;
  readonly payload: T;
}

export type HostEventHandler<T = unknown> = (event: HostEvent<T>) => void;

export type Unlisten = () => void;

// The object the host injects into the page.
export interface HostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: HostEventHandler): Promise<Unlisten>;
}

const UNAVAILABLE = 'the desktop host bridge is unavailable';

// The one test of "inside the desktop host": a bridge object with both of its functions, as the
// host defines it; anything else on that name is no host.
function bridge(): HostBridge | null {
  const candidate: unknown =
    typeof window === 'undefined' ? undefined : (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
  if (typeof candidate !== 'object' || candidate === null) return null;
  const host = candidate as Partial<HostBridge>;
  return typeof host.invoke === 'function' && typeof host.listen === 'function' ? (host as HostBridge) : null;
}

export function isDesktopShell(): boolean {
  return bridge() !== null;
}

// The host rejects with its plain error text; anything else that goes wrong on the way becomes
// a text too, so that callers have one kind of rejection to handle.
function asText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Calls a host command with its named arguments; resolves with the command's result and
// rejects with the host's error text.
export async function invokeHost<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge();
  if (!host) throw UNAVAILABLE;
  try {
    return (await host.invoke(command, args)) as T;
  } catch (error) {
    throw asText(error);
  }
}

// For a component's onMount: the clean-up that ends the subscription `listening` resolves to,
// also when it resolves only after the component has gone.
export function unlistenOnDestroy(listening: Promise<Unlisten>): () => void {
  let stop: Unlisten | null = null;
  let gone = false;
  void listening.then((unlisten) => {
    if (gone) unlisten();
    else stop = unlisten;
  });
  return () => {
    gone = true;
    stop?.();
  };
}

// Subscribes to a host event; the handler receives { payload }. Resolves, once the subscription
// stands, with the function that ends it.
export async function listenHost<T = unknown>(event: string, handler: HostEventHandler<T>): Promise<Unlisten> {
  const host = bridge();
  if (!host) throw UNAVAILABLE;
  try {
    return await host.listen(event, handler as HostEventHandler);
  } catch (error) {
    throw asText(error);
  }
}
