import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { webAliases } from './vite.config.ts';

export default defineConfig({
  plugins: [svelte()],
  resolve: { conditions: ['browser'], alias: webAliases },
  test: {
    include: ['web/**/*.test.ts'],
    environment: 'jsdom',
    // The first test of a file mounts views whose modules are still being transformed; on a busy
    // machine that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
