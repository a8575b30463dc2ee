import { describe, expect, it } from 'vitest';
import { useServerAndBrowser } from './support/server-and-browser';

describe('the served web client', () => {
  const env = useServerAndBrowser();

  it('loads from kavro-server and mounts the root view', async () => {
    const page = await env.browser.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const response = await page.goto(env.server.chatUrl, { timeout: 15_000 });
    expect(response?.status()).toBe(200);
    await expect(page.title()).resolves.toBe('Kavro');
    await page.locator('#app .kavro-root').waitFor({ state: 'visible', timeout: 10_000 });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('answers unknown paths with a JSON 404', async () => {
    const response = await fetch(new URL('/no/such/file.js', env.server.chatUrl));
    expect(response.status).toBe(404);
    expect(await response.json()).toEqual({ error: 'Not found' });
  });
});
