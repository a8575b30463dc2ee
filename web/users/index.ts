// The users area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { bindActivityEvents, bindUserEvents } from './user-events';
export { userService } from './users.service';
export type { Users, UserSettings } from './users.service';
export { bindFriendEvents } from './friends/friend-events';
export { friendMenuItems } from './friends/friend-menu';
export { friendService } from './friends/friends.service';
export {
  connectSpotify,
  disconnectSpotify,
  getNowPlaying,
  isSpotifyConnected,
  spotify,
  spotifyAvailable,
  spotifyConnected,
} from './music/spotify.service';
export { default as ProfileModal } from './profile/ProfileModal.svelte';
export { default as ProfileRailToggle } from './profile/ProfileRailToggle.svelte';
export { default as UserCard } from './views/UserCard.svelte';
export { default as UserMenu } from './views/UserMenu.svelte';
export { default as FriendsView } from './friends/views/FriendsView.svelte';
export { default as NicknameEditor } from './friends/views/NicknameEditor.svelte';
