// The bots area's face: what app and the other areas use of it. Re-exports only, with no side effects,
// so that the build keeps only what an importer takes.
export { serverBots } from './server-bots';
export { slashCommands } from './slash-command-source';
export { default as BotDocs } from './views/BotDocs.svelte';
export { default as BotManager } from './views/BotManager.svelte';
export { default as WebhookManager } from './views/WebhookManager.svelte';
