// The desktop area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { isActivitySharingOn, setActivitySharing, startActivityPolling, stopActivityPolling } from './activity-polling';
export { getAppVersion } from './version';
export { versionGuard } from './version-guard';
export { default as DownloadDialog } from './views/DownloadDialog.svelte';
export { default as ForceUpdateScreen } from './views/ForceUpdateScreen.svelte';
export { default as TitleBar } from './views/TitleBar.svelte';
export { default as UpdateBanner } from './views/UpdateBanner.svelte';
