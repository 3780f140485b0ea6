import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bootColours } from './scripts/boot_colours.ts';
import { bundledLicenses } from './scripts/bundled_licenses.ts';
import { paintFirst } from './scripts/paint_first.ts';

export default defineConfig({
  plugins: [react(), bundledLicenses(), bootColours(), paintFirst()],
  build: {
    // The server's build gives each build tree its own output directory.
    outDir: process.env.TIDEWHARF_CLIENT_OUT_DIR || 'dist',
    emptyOutDir: true,
    // The server embeds every file of dist as it is; fonts and images must stay
    // separate files so the stylesheet stays small and the file table stays honest.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    restoreMocks: true,
    // A cap for a test that hangs, not a measure of speed: the suites also run
    // while other builds load the machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
