import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, startKavro } from './echo-server';

const entityText: Record<string, string> = { '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>', '&amp;': '&' };

// The three listeners of a normal start, before any feature is wired to them.
describe('the services of kavro-server', () => {
  let server: Awaited<ReturnType<typeof startKavro>>;
  let chat: string, voice: string, account: string;
  const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-services-'));

  beforeAll(async () => {
    const webRoot = process.env.KAVRO_WEB_ROOT ?? path.resolve(import.meta.dirname, '../../build/web');
    server = await startKavro(
      [
        '--data-dir',
        dataDir,
        '--web-root',
        webRoot,
        '--chat-port',
        '0',
        '--voice-port',
        '0',
        '--account-port',
        '0',
        '--web-origin',
        'kavro://app',
      ],
      ['chat', 'voice', 'account'].map((name) => new RegExp(`kavro-server: ${name} (http://\\S+)/`)),
    );
    [chat, voice, account] = server.found;
  });
  afterAll(async () => {
    closeAll();
    expect(await server.stop()).toBe(0);
    rmSync(dataDir, { recursive: true, force: true });
  });

  it('tells the served page where its services are', async () => {
    const html = await (await fetch(`${chat}/`)).text();
    const meta = html.match(/<meta name="kavro-services" content="([^"]*)">/);
    expect(meta).not.toBeNull();
    const content = meta![1].replace(/&(quot|#39|lt|gt|amp);/g, (entity) => entityText[entity]);
    // Without a public address, links name the chat listener.
    expect(JSON.parse(content)).toEqual({ chat, voice, account, public: chat });
    expect(html.indexOf('kavro-services')).toBeLessThan(html.indexOf('</head>'));
  });

  it('lets the served page and configured origins reach the voice service across origins', async () => {
    const preflight = await fetch(`${voice}/socket.io/?EIO=4&transport=polling`, {
      method: 'OPTIONS',
      headers: { Origin: chat, 'Access-Control-Request-Method': 'POST' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe(chat);
    for (const origin of [chat, 'kavro://app']) {
      const handshake = await fetch(`${voice}/socket.io/?EIO=4&transport=polling`, { headers: { Origin: origin } });
      expect(handshake.headers.get('access-control-allow-origin')).toBe(origin);
    }
    const stranger = await fetch(`${voice}/socket.io/?EIO=4&transport=polling`, {
      headers: { Origin: 'https://evil.example' },
    });
    expect(stranger.headers.get('access-control-allow-origin')).toBeNull();
  });

  it.each([['chat'], ['voice']])('refuses a %s socket with an unknown token', async (name) => {
    const url = name === 'chat' ? chat : voice;
    const [error] = await once<[Error]>(
      connect(`${url}/`, { auth: { token: 'anything', deviceId: 'd' } }),
      'connect_error',
    );
    expect(error.message).toBe('Unauthorized');
  });

  it('answers what it does not serve yet with JSON 404s', async () => {
    for (const url of [`${chat}/api/anything`, `${voice}/`]) {
      const response = await fetch(url);
      expect(response.status, url).toBe(404);
      expect(await response.json(), url).toEqual({ error: 'Not found' });
    }
  });

  it('keeps a generated secret in the data folder, readable by its owner only', () => {
    expect(statSync(path.join(dataDir, 'server-secret')).mode & 0o777).toBe(0o600);
    expect(server.output()).not.toMatch(/[0-9a-f]{64}/);
  });
});
