import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bootColours } from './scripts/boot_colours.ts';
import { bundledLicenses } from './scripts/bundled_licenses.ts';
import { linearTextMergePlugin } from './scripts/linear_text_merge.ts';
import { paintFirst } from './scripts/paint_first.ts';
import { workerEntitiesPlugin } from './scripts/worker_entities.ts';
import { predrawnForm } from './scripts/predrawn_form.ts';

export default defineConfig({
  plugins: [react(), linearTextMergePlugin(), bundledLicenses(), bootColours(), predrawnForm(), paintFirst()],
  // The worker that parses long Markdown (src/markdown/markdown_worker.ts) reads it with the
  // page's own build of the parser, as it stands without a document.
  worker: { plugins: () => [linearTextMergePlugin(), workerEntitiesPlugin()] },
  build: {
    // The server's build gives each build tree its own output directory.
    outDir: process.env.TIDEWHARF_CLIENT_OUT_DIR || 'dist',
    emptyOutDir: true,
    // The server embeds every file of dist as it is; fonts and images must stay
    // separate files so the stylesheet stays small and the file table stays honest.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The session views are a chunk of their own (shell/lazy_session_views.tsx), but
    // the page keeps its one stylesheet: the shell loads it, and a later chunk never
    // waits for styles of its own.
    cssCodeSplit: false,
    // That chunk, with the Markdown pipeline, the highlighter and KaTeX in it, is some
    // 600 kB: fetched from this machine once the first view stands, it holds up no
    // paint, and the bundler's advice for pages loaded over the internet does not fit
    // it. A chunk that grows well past it still warns.
    chunkSizeWarningLimit: 800,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The one stylesheet keeps the entry's name, as when the client was one module.
        assetFileNames: (asset) =>
          (asset.names ?? []).includes('style.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    // The page's code runs in jsdom; a test file of plain logic says so
    // (`@vitest-environment node`) and goes without it. Each file still
    // gets a fresh module world, in a worker thread rather than a process
    // of its own, which costs less to start.
    environment: 'jsdom',
    pool: 'threads',
    // The Markdown parser is read through the build's own plugins, as the page has it
    // (see scripts/linear_text_merge.ts), and so are the packages that load it.
    server: { deps: { inline: [/[\\/]micromark[\\/]/, /[\\/]mdast-util-from-markdown[\\/]/, /[\\/]remark-parse[\\/]/, /[\\/]react-markdown[\\/]/] } },
    restoreMocks: true,
    // A cap for a test that hangs, not a measure of speed: the suites also run
    // while other builds load the machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
