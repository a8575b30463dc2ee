import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants as zlib, gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The two bottom layers every area imports: the stores and service access, and the UI kit.
export const webAliases = {
  $core: fileURLToPath(new URL('./web/core', import.meta.url)),
  $kit: fileURLToPath(new URL('./web/views/kit', import.meta.url)),
};

// The chat service serves each file of the build as brotli or gzip when the browser takes it: both
// are made here, once and at their smallest, beside the file. index.html is left alone, since the
// service writes into it on the way out.
function precompress(): Plugin {
  const compressible = /\.(js|mjs|css|svg|json|wasm|txt|webmanifest)$/;
  const compressAll = (folder: string): void => {
    for (const name of readdirSync(folder)) {
      const file = path.join(folder, name);
      if (statSync(file).isDirectory()) {
        compressAll(file);
        continue;
      }
      if (!compressible.test(name)) continue;
      const bytes = readFileSync(file);
      if (bytes.length < 512) continue;
      const forms = {
        br: brotliCompressSync(bytes, {
          params: { [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY, [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length },
        }),
        gz: gzipSync(bytes, { level: zlib.Z_BEST_COMPRESSION }),
      };
      // Only where it pays: most pictures and fonts are compressed already.
      for (const [suffix, packed] of Object.entries(forms)) {
        if (packed.length < bytes.length * 0.9) writeFileSync(`${file}.${suffix}`, packed);
      }
    }
  };
  let outDir = '';
  return {
    name: 'kavro-precompress',
    apply: 'build',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      compressAll(outDir);
    },
  };
}

// Each area of the client is a chunk of its own, loaded once the main view needs it. What the first
// screen shares with an area (link opening, the host bridge) is core's, so no area module is needed
// before the main view.
const areaChunk = /[\\/]web[\\/](chat|servers|calls|e2ee|users)[\\/]/;
const areaFace = /[\\/]web[\\/](?!i18n[\\/]|styles[\\/])[^\\/]+[\\/]index\.ts$/;

// The web client: index page in web/assets, built into build/web for the service and the host.
export default defineConfig({
  root: 'web/assets',
  publicDir: 'public',
  base: '/',
  plugins: [svelte(), precompress()],
  resolve: { alias: webAliases },
  worker: { format: 'es' },
  build: {
    outDir: '../../build/web',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Qt 6.4 WebEngine, the desktop host's webview, is Chromium 102.
    target: ['chrome102', 'firefox115', 'safari16'],
    rollupOptions: {
      // An area's face (web/<area>/index.ts) only re-exports: without this, importing one thing
      // from it would bring the whole area into the importer's chunk. The index files of i18n and
      // styles are no faces: their work is done on import.
      treeshake: { moduleSideEffects: (id: string) => !areaFace.test(id) },
      output: {
        // The framework and the Socket.IO client change less often than the app, and each area is
        // a chunk of its own without the code it shares with the first screen; icons go with the
        // code that shows them.
        codeSplitting: {
          groups: [
            { name: 'vendor-svelte', test: /node_modules[\\/]svelte[\\/]/ },
            {
              name: 'vendor-socket',
              test: /node_modules[\\/](socket\.io-client|engine\.io-client|socket\.io-parser|engine\.io-parser|@socket\.io)[\\/]/,
            },
            {
              name: (id: string) => areaChunk.exec(id)?.[1] ?? null,
              test: areaChunk,
              includeDependenciesRecursively: false,
            },
          ],
        },
        strictExecutionOrder: true,
      },
    },
  },
});
