import { describe, expect, it } from 'vitest';
import { useServerAndBrowser } from '../support/server-and-browser';

// The attack: another site frames the web client the chat service serves (clickjacking). The page
// carries the desktop host's security policy as a header, with no framing at all.
describe('the served web client under its security policy', () => {
  const env = useServerAndBrowser();

  it('boots with no policy violation', async () => {
    const page = await env.browser.newPage();
    const violations: string[] = [];
    page.on('console', (message) => {
      if (message.text().includes('Content Security Policy')) violations.push(message.text());
    });
    const response = await page.goto(env.server.chatUrl, { timeout: 15_000 });
    const policy = response?.headers()['content-security-policy'] ?? '';
    expect(policy).toContain("frame-ancestors 'none'");
    expect(policy).toContain('frame-src https://www.youtube.com https://www.youtube-nocookie.com;');
    expect(response?.headers()['x-frame-options']).toBe('DENY');
    await page.locator('#app .kavro-root').waitFor({ state: 'visible', timeout: 10_000 });
    expect(violations).toEqual([]);
    await page.close();
  });

  it('cannot be framed by another site', async () => {
    const page = await env.browser.newPage();
    const attacker = 'http://attacker.test/';
    await page.route(attacker, (route) =>
      route.fulfill({ contentType: 'text/html', body: `<iframe src="${env.server.chatUrl}/"></iframe>` }),
    );
    await page.goto(attacker);
    // The browser puts its error page where the client would have been.
    await expect.poll(() => page.frames()[1]?.url(), { timeout: 10_000 }).toBe('chrome-error://chromewebdata/');
    expect(await page.frames()[1].locator('.kavro-root').count()).toBe(0);
    await page.close();
  });
});
