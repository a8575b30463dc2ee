// The servers area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { memberService } from './members.service';
export { canInServer } from './permissions';
export { bindServerEvents } from './server-events';
export { serverService } from './server.service';
export { default as AddServerModal } from './views/AddServerModal.svelte';
export { default as ChannelSidebar } from './views/ChannelSidebar.svelte';
export { default as ExploreModal } from './views/ExploreModal.svelte';
export { default as InviteEmbed } from './views/InviteEmbed.svelte';
export { default as InviteJoinDialog } from './views/InviteJoinDialog.svelte';
export { default as InviteModal } from './views/InviteModal.svelte';
export { default as MemberPanel } from './views/MemberPanel.svelte';
export { default as ServerRail } from './views/ServerRail.svelte';
export { default as VoiceChannelPane } from './views/VoiceChannelPane.svelte';
export type { SidebarVoice } from './views/channel-sidebar';
export { default as ChannelPermissionsEditor } from './views/channel/ChannelPermissionsEditor.svelte';
export { default as ChannelSettings } from './views/channel/ChannelSettings.svelte';
export { default as ServerSettings } from './views/settings/ServerSettings.svelte';
