// The desktop host injects its bridge object before any module runs; a plain browser has none.

export { invokeHost } from '../host-bridge';

const pageWindow = (): Window | undefined => (typeof window === 'undefined' ? undefined : window);

export function isDesktopShell(win: Window | undefined = pageWindow()): boolean {
  const bridge: unknown = win && (win as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
  return typeof bridge === 'object' && bridge !== null;
}
