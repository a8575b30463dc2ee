// Where the client finds its services. The build fixes the defaults (Vite variables); a page
// that the chat service serves names its own listeners in a `kavro-services` meta element,
// which takes precedence so that a service on free ports still finds itself.

export interface ServiceConfig {
  readonly chatBaseUrl: string;
  // The address users reach the chat service at: what the links it hands out (invites) name.
  readonly publicChatUrl: string;
  readonly voiceBaseUrl: string;
  readonly accountBaseUrl: string;
  readonly oauthClientId: string;
  readonly stunUrls: readonly string[];
}

export interface BuildEnv {
  readonly VITE_KAVRO_CHAT_URL?: string;
  readonly VITE_KAVRO_PUBLIC_URL?: string;
  readonly VITE_KAVRO_VOICE_URL?: string;
  readonly VITE_KAVRO_ACCOUNT_URL?: string;
  readonly VITE_KAVRO_OAUTH_CLIENT_ID?: string;
  readonly VITE_KAVRO_STUN_URLS?: string;
}

// Local listeners and no STUN servers: a default build never sends anything off this machine.
const DEFAULTS: Omit<ServiceConfig, 'publicChatUrl'> = {
  chatBaseUrl: 'http://127.0.0.1:8470',
  voiceBaseUrl: 'http://127.0.0.1:8471',
  accountBaseUrl: 'http://127.0.0.1:8472',
  oauthClientId: 'kavro-desktop',
  stunUrls: [],
};

// An http(s) URL without its trailing slashes, or null.
function baseUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  try {
    const url = new URL(value.trim());
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
  } catch {
    return null;
  }
}

function stunList(value: string | undefined): string[] {
  return (value ?? '')
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => /^stuns?:/i.test(entry));
}

function servicesMeta(doc: Document | null | undefined): Record<string, unknown> {
  const content = doc?.querySelector('meta[name="kavro-services"]')?.getAttribute('content');
  if (!content) return {};
  try {
    const parsed: unknown = JSON.parse(content);
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  } catch {
    console.warn('[api] ignoring an unreadable kavro-services meta element');
    return {};
  }
}

export function resolveServiceConfig(env: BuildEnv, doc?: Document | null): ServiceConfig {
  const meta = servicesMeta(doc);
  const pick = (fromMeta: unknown, fromBuild: string | undefined, fallback: string): string =>
    baseUrl(fromMeta) ?? baseUrl(fromBuild) ?? fallback;
  const chatBaseUrl = pick(meta.chat, env.VITE_KAVRO_CHAT_URL, DEFAULTS.chatBaseUrl);
  return {
    chatBaseUrl,
    publicChatUrl: pick(meta.public, env.VITE_KAVRO_PUBLIC_URL, chatBaseUrl),
    voiceBaseUrl: pick(meta.voice, env.VITE_KAVRO_VOICE_URL, DEFAULTS.voiceBaseUrl),
    accountBaseUrl: pick(meta.account, env.VITE_KAVRO_ACCOUNT_URL, DEFAULTS.accountBaseUrl),
    oauthClientId: env.VITE_KAVRO_OAUTH_CLIENT_ID?.trim() || DEFAULTS.oauthClientId,
    stunUrls: stunList(env.VITE_KAVRO_STUN_URLS),
  };
}

export function redirectUriOf(config: ServiceConfig): string {
  return `${config.chatBaseUrl}/callback`;
}

// The consent page of the account service for one sign-in attempt, bound to its PKCE challenge.
export function consentUrlOf(config: ServiceConfig, codeChallenge: string): string {
  return (
    `${config.accountBaseUrl}/oauth/consent?client_id=${encodeURIComponent(config.oauthClientId)}` +
    `&redirect_uri=${encodeURIComponent(redirectUriOf(config))}&response_type=code&state=manual` +
    `&code_challenge=${encodeURIComponent(codeChallenge)}&code_challenge_method=S256`
  );
}

export function rtcConfigurationOf(config: ServiceConfig): RTCConfiguration {
  return {
    iceServers: config.stunUrls.map((urls) => ({ urls })),
    iceTransportPolicy: 'all',
    bundlePolicy: 'max-bundle',
    rtcpMuxPolicy: 'require',
  };
}

export const serviceConfig: ServiceConfig = resolveServiceConfig(
  import.meta.env as BuildEnv,
  typeof document === 'undefined' ? null : document,
);
export const chatBaseUrl = serviceConfig.chatBaseUrl;
export const publicChatUrl = serviceConfig.publicChatUrl;
export const voiceBaseUrl = serviceConfig.voiceBaseUrl;
export const accountBaseUrl = serviceConfig.accountBaseUrl;
export const redirectUri = redirectUriOf(serviceConfig);

export function rtcConfiguration(): RTCConfiguration {
  return rtcConfigurationOf(serviceConfig);
}
