import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from './support/browser';
import { startServer, type RunningServer } from './support/kavro-server';

describe('the served web client', () => {
  let server: RunningServer;
  let browser: Browser;

  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('loads from kavro-server and mounts the root view', async () => {
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const response = await page.goto(server.chatUrl, { timeout: 15_000 });
    expect(response?.status()).toBe(200);
    await expect(page.title()).resolves.toBe('Kavro');
    await page.locator('#app .kavro-root').waitFor({ state: 'visible', timeout: 10_000 });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('answers unknown paths with a JSON 404', async () => {
    const response = await fetch(new URL('/no/such/file.js', server.chatUrl));
    expect(response.status).toBe(404);
    expect(await response.json()).toEqual({ error: 'Not found' });
  });
});
