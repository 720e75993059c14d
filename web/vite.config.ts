import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { resolve } from 'node:path';

const here = import.meta.dirname;

// Four pages, their scripts, one stylesheet and the fonts, with stable names: the
// files are carried inside the executable, so no cache ever sees two versions.
export default defineConfig({
  base: '/',
  plugins: [preact({ devToolsEnabled: false, prefreshEnabled: false })],
  build: {
    outDir: process.env.QV_PAGES_OUT ?? resolve(here, 'dist'),
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'es2022',
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: resolve(here, 'index.html'),
        overlay: resolve(here, 'overlay.html'),
        setup: resolve(here, 'setup.html'),
        update: resolve(here, 'update.html'),
      },
      // The page bridge is the shell's own module, served beside the pages.
      external: ['/bridge.js'],
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (info) =>
          (info.names?.[0] ?? '').endsWith('.woff2') ? 'fonts/[name][extname]'
            : (info.names?.[0] ?? '').endsWith('.css') ? 'assets/style[extname]' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    env: { TZ: 'UTC' },
  },
});
