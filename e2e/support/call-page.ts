import type { Page } from 'playwright-core';

// What the browser tests of calls ask of a page: a condition polled with a time-out, and the
// audio levels the page measures of each participant.

export interface VoiceLevel {
  id: number;
  kind: string;
  level: number;
  speaking: boolean;
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what: string, check: () => Promise<boolean>, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(150);
  }
  throw new Error(`timed out after ${ms} ms waiting until ${what}`);
}

export const levels = (page: Page): Promise<VoiceLevel[]> =>
  page.evaluate(() => (window as unknown as { __voiceLevels: () => VoiceLevel[] }).__voiceLevels());

// The loudest level the page measured of `user`'s incoming audio over `ms`: its received audio
// energy between two statistics polls, so silence and missing packets both read 0.
export async function loudestFrom(page: Page, user: number, ms = 1_500): Promise<number> {
  let loudest = 0;
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const entry = (await levels(page)).find((l) => l.id === user && l.kind === 'remote');
    loudest = Math.max(loudest, entry?.level ?? 0);
    await sleep(50);
  }
  return loudest;
}

// The Chromium arguments of a call test: fake microphone and screen, media permissions granted,
// peer connections on loopback, and sound without a user's gesture.
export const CALL_BROWSER_ARGS = [
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection',
  '--autoplay-policy=no-user-gesture-required',
];
