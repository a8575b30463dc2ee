// Service access: configuration, REST, the two sockets, device identity and host detection.
export {
  accountBaseUrl,
  chatBaseUrl,
  consentUrlOf,
  redirectUri,
  rtcConfiguration,
  serviceConfig,
  voiceBaseUrl,
  type ServiceConfig,
} from './service-config';
export { ApiError, apiRequest, rest, type ApiRequestOptions, type RestShortcuts } from './rest-client';
export { AckError, ACK_TIMEOUT_MS } from './ack-request';
export {
  connectionState,
  connectSocket,
  connectVoiceSocket,
  disconnectSocket,
  disconnectVoiceSocket,
  emitAck,
  getSocket,
  getVoiceSocket,
  voiceConnectionState,
  voiceEmitAck,
  type ConnectionState,
} from './sockets';
export { getDeviceId, getDeviceName, getDevicePlatform } from './device';
export { invokeHost, isDesktopShell } from './desktop-shell';
