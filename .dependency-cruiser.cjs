// The layers of the web client, checked by `npm run check:layers` (the unit suite of make test):
// app/ on top; the areas in the middle, each used by the others through its index.ts alone;
// core/, views/kit/, i18n/, styles/ and assets/ at the bottom, knowing no area.
const bottom = '^web/(core|views/kit|i18n|styles|assets)/';
const notArea = 'core|views/kit|i18n|styles|assets|app';

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'bottom-knows-no-area',
      comment: 'core, the kit, i18n and styles are used by every area, so they import none of them, nor app.',
      severity: 'error',
      from: { path: bottom },
      to: { path: '^web/', pathNot: bottom },
    },
    {
      name: 'area-knows-no-app',
      comment: 'app wires the areas together; an area that needs something of app is handed it.',
      severity: 'error',
      from: { path: '^web/', pathNot: '^web/app/' },
      to: { path: '^web/app/' },
    },
    {
      name: 'area-through-its-face',
      comment: 'Another area is used through its index.ts; a view of one area inside another is handed down by app.',
      severity: 'error',
      from: { path: '^web/([^/]+)/', pathNot: '\\.test\\.ts$|/testing/' },
      to: { path: `^web/(?!(${notArea})/)[^/]+/`, pathNot: ['^web/$1/', '^web/[^/]+/index\\.ts$'] },
    },
    {
      name: 'areas-in-no-circle',
      comment: 'Areas depend on each other one way; a circle means one of them holds what belongs lower down.',
      severity: 'error',
      scope: 'folder',
      from: { path: '^web/[^/]+$' },
      to: { path: '^web/[^/]+$', circular: true },
    },
    {
      name: 'views-hold-the-kit-alone',
      comment: 'web/views/ is the kit; a feature is an area of its own beside bots/ and chat/.',
      severity: 'error',
      from: { path: '^web/views/(?!kit/)' },
      to: {},
    },
  ],
  options: {
    includeOnly: '^web/',
    tsConfig: { fileName: 'tsconfig.json' },
    // Type-only imports point the same way as the others.
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { extensions: ['.ts', '.js', '.svelte', '.json'] },
  },
};
