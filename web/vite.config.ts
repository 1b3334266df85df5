/// <reference types="vitest" />
import { defineConfig, type Plugin } from 'vite';

// One page, one script, one style sheet, and the fonts as files of their own (never data URLs):
// the page's policy admits nothing but its own origin.
// The page and its files share one origin, so the style sheet is fetched without CORS: WebKitGTK
// refuses a CORS style-sheet load from a custom scheme.
const sameOriginStyles: Plugin = {
  name: 'same-origin-styles',
  transformIndexHtml: (html) =>
    html.replace(/<link rel="stylesheet" crossorigin /g, '<link rel="stylesheet" '),
};

export default defineConfig({
  base: './',
  plugins: [sameOriginStyles],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.QV_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2020',
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        assetFileNames: (info) =>
          info.name?.endsWith('.css') ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
