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

// What is cut off on the call stage's grid, as a page expression (for Playwright and for the
// desktop host's page alike): each tile is scrolled into view and must then lie inside the grid's
// visible box and the window, with its picture and its name tag whole inside it and apart.
export const STAGE_CLIPPING = `(() => {
  const grid = document.querySelector('.call-stage .grid');
  if (!grid) return ['the stage shows no grid'];
  const problems = [];
  const within = (inner, outer) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 &&
    inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
  const tiles = [...grid.querySelectorAll('[data-user-id]')];
  for (const tile of tiles) {
    tile.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const frame = grid.getBoundingClientRect();
    const top = frame.top + grid.clientTop;
    const left = frame.left + grid.clientLeft;
    const visible = { top, left, bottom: top + grid.clientHeight, right: left + grid.clientWidth };
    const window_ = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const id = tile.getAttribute('data-user-id');
    const box = tile.getBoundingClientRect();
    if (!within(box, visible) || !within(box, window_)) problems.push('tile ' + id + ' is cut by the stage');
    const picture = tile.querySelector('.avatar');
    const tag = tile.querySelector('.name-tag');
    if (!picture || !tag) { problems.push('tile ' + id + ' lacks its picture or name tag'); continue; }
    const p = picture.getBoundingClientRect();
    const n = tag.getBoundingClientRect();
    if (!within(p, box)) problems.push('the picture of tile ' + id + ' is cut');
    if (!within(n, box) || n.height === 0) problems.push('the name tag of tile ' + id + ' is cut');
    if (!apart(p, n)) problems.push('the name tag of tile ' + id + ' covers its picture');
  }
  grid.scrollTop = 0;
  return problems;
})()`;
