import { describe, expect, it } from 'vitest';
import { consentUrlOf, redirectUriOf, resolveServiceConfig, rtcConfigurationOf } from './service-config';

function page(meta?: string): Document {
  const doc = document.implementation.createHTMLDocument('Kavro');
  if (meta !== undefined) {
    const element = doc.createElement('meta');
    element.name = 'kavro-services';
    element.content = meta;
    doc.head.append(element);
  }
  return doc;
}

describe('service configuration', () => {
  it('defaults to the local listeners and no STUN servers', () => {
    expect(resolveServiceConfig({}, page())).toEqual({
      chatBaseUrl: 'http://127.0.0.1:8470',
      publicChatUrl: 'http://127.0.0.1:8470',
      voiceBaseUrl: 'http://127.0.0.1:8471',
      accountBaseUrl: 'http://127.0.0.1:8472',
      oauthClientId: 'kavro-desktop',
      stunUrls: [],
    });
  });

  it('takes the build settings, trimmed, and keeps only STUN entries', () => {
    const config = resolveServiceConfig(
      {
        VITE_KAVRO_CHAT_URL: 'https://chat.kavro.test/',
        VITE_KAVRO_VOICE_URL: 'https://voice.kavro.test',
        VITE_KAVRO_ACCOUNT_URL: 'javascript:alert(1)',
        VITE_KAVRO_OAUTH_CLIENT_ID: 'kavro-web',
        VITE_KAVRO_STUN_URLS: ' stun:stun.kavro.test:3478, ,turn:x, stun:stun2.kavro.test:19302',
      },
      page(),
    );
    expect(config).toEqual({
      chatBaseUrl: 'https://chat.kavro.test',
      publicChatUrl: 'https://chat.kavro.test',
      voiceBaseUrl: 'https://voice.kavro.test',
      accountBaseUrl: 'http://127.0.0.1:8472',
      oauthClientId: 'kavro-web',
      stunUrls: ['stun:stun.kavro.test:3478', 'stun:stun2.kavro.test:19302'],
    });
  });

  it('the page names its own listeners over the build settings', () => {
    const config = resolveServiceConfig(
      { VITE_KAVRO_CHAT_URL: 'https://chat.kavro.test', VITE_KAVRO_VOICE_URL: 'https://voice.kavro.test' },
      page('{"chat":"http://127.0.0.1:40001/","voice":"http://127.0.0.1:40002","account":"ftp://x"}'),
    );
    expect(config.chatBaseUrl).toBe('http://127.0.0.1:40001');
    expect(config.voiceBaseUrl).toBe('http://127.0.0.1:40002');
    expect(config.accountBaseUrl).toBe('http://127.0.0.1:8472');
    expect(config.publicChatUrl).toBe('http://127.0.0.1:40001');
  });

  it('links name the public address, not the port the listener happens to have', () => {
    const meta = '{"chat":"http://127.0.0.1:40001","public":"https://chat.kavro.test/"}';
    expect(resolveServiceConfig({}, page(meta)).publicChatUrl).toBe('https://chat.kavro.test');
    expect(resolveServiceConfig({ VITE_KAVRO_PUBLIC_URL: 'https://kavro.test' }, page()).publicChatUrl).toBe(
      'https://kavro.test',
    );
  });

  it('an unreadable meta element is ignored', () => {
    expect(resolveServiceConfig({}, page('{chat')).chatBaseUrl).toBe('http://127.0.0.1:8470');
  });

  it('builds the redirect URI, the consent URL with its PKCE challenge, and the RTC configuration', () => {
    const config = resolveServiceConfig(
      {
        VITE_KAVRO_CHAT_URL: 'https://chat.kavro.test',
        VITE_KAVRO_ACCOUNT_URL: 'https://id.kavro.test',
        VITE_KAVRO_STUN_URLS: 'stun:a:3478',
      },
      page(),
    );
    expect(redirectUriOf(config)).toBe('https://chat.kavro.test/callback');
    expect(consentUrlOf(config, 'abc-_')).toBe(
      'https://id.kavro.test/oauth/consent?client_id=kavro-desktop' +
        '&redirect_uri=https%3A%2F%2Fchat.kavro.test%2Fcallback&response_type=code&state=manual' +
        '&code_challenge=abc-_&code_challenge_method=S256',
    );
    expect(rtcConfigurationOf(config)).toEqual({
      iceServers: [{ urls: 'stun:a:3478' }],
      iceTransportPolicy: 'all',
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
    });
  });
});
