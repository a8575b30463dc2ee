// The calls area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export {
  callBusy,
  dmCall,
  groupCall,
  routeCallMessages,
  sessionEnd,
  stageCall,
  voiceChannel,
  voicePrefs,
} from './calls.service';
export {
  AUTO_GAIN_KEY,
  ECHO_CANCELLATION_KEY,
  INPUT_DEVICE_KEY,
  noiseSuppressionEnabled,
  noiseSuppressionUnavailable,
} from './mic/mic-pipeline';
export { speakingUsers } from './speaking/voice-activity';
export { default as CallStage } from './views/CallStage.svelte';
export { default as DmCallBar } from './views/DmCallBar.svelte';
export { default as GroupCallBar } from './views/GroupCallBar.svelte';
export { default as IncomingCallOverlay } from './views/IncomingCallOverlay.svelte';
export { default as ScreenShareViewer } from './views/ScreenShareViewer.svelte';
export { default as VoiceChannelBar } from './views/VoiceChannelBar.svelte';
export { default as VoiceStatusPanel } from './views/VoiceStatusPanel.svelte';
