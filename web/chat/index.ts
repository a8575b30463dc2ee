// The chat area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { bindChannelMessageEvents } from './channels/channel-events';
export { channelMessaging } from './channels/channel-messaging.service';
export { gifs } from './gifs/gifs.service';
export { bindGroupEvents } from './groups/group-events';
export { groupService } from './groups/groups.service';
export { messaging } from './messaging/messages.service';
export { bindMessagingEvents } from './messaging/messaging-events';
export { handleRateLimitError } from './messaging/send-rate';
export type { RawMessage } from './timeline/message-normalise';
export { createTimeline } from './timeline/timeline';
export type { Feed } from './timeline/timeline';
export { typing } from './typing/typing.service';
export { default as ChatPane } from './views/ChatPane.svelte';
export { default as ChatView } from './views/ChatView.svelte';
export { senderKey } from './views/chat-list';
export { default as CreateGroupDialog } from './groups/views/CreateGroupDialog.svelte';
export { default as GroupSettings } from './groups/views/GroupSettings.svelte';
export type { ComposerTarget } from './views/composer/composer-target';
export type { ServerCommands, SlashCommandSource } from './views/composer/slash-commands';
export { default as DmList } from './views/dm-list/DmList.svelte';
export { default as AttachmentTile } from './views/media/AttachmentTile.svelte';
export { default as MediaViewer } from './views/media/MediaViewer.svelte';
export { formatMessageTime } from './views/rows/row-model';
