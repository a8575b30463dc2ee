import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The two bottom layers every area imports: the stores and service access, and the UI kit.
export const webAliases = {
  $core: fileURLToPath(new URL('./web/core', import.meta.url)),
  $kit: fileURLToPath(new URL('./web/views/kit', import.meta.url)),
};

// The web client: index page in web/assets, built into build/web for the service and the host.
export default defineConfig({
  root: 'web/assets',
  publicDir: 'public',
  base: '/',
  plugins: [svelte()],
  resolve: { alias: webAliases },
  worker: { format: 'es' },
  build: {
    outDir: '../../build/web',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Qt 6.4 WebEngine, the desktop host's webview, is Chromium 102.
    target: ['chrome102', 'firefox115', 'safari16'],
    rollupOptions: {
      output: {
        // The framework with the icons, and the Socket.IO client, change less often than the app.
        manualChunks(id: string) {
          if (/node_modules\/(svelte|@lucide)\//.test(id)) return 'vendor-icons';
          if (/node_modules\/(socket\.io-client|engine\.io-client|socket\.io-parser|engine\.io-parser|@socket\.io)\//.test(id)) return 'vendor-socket';
          return undefined;
        },
      },
    },
  },
});
