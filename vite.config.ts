import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The web client: index page in web/assets, built into build/web for the service and the host.
export default defineConfig({
  root: 'web/assets',
  publicDir: 'public',
  base: '/',
  plugins: [svelte()],
  worker: { format: 'es' },
  build: {
    outDir: '../../build/web',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
});
