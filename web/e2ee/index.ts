// The e2ee area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { bindE2eeEvents, e2ee, e2eeTimeline } from './e2ee.service';
export { default as E2eeChatView } from './views/E2eeChatView.svelte';
export { default as E2eeListPanel } from './views/E2eeListPanel.svelte';
export { default as E2eeStartDialog } from './views/E2eeStartDialog.svelte';
