import { defineConfig } from 'vitest/config';

// Paths are relative to this folder: npm runs every script here, and the CMake build does too.
export default defineConfig({
  base: '/',
  // JSX goes through esbuild's automatic runtime with Preact's jsx functions, so the build
  // needs no Babel pass.
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    // The pages run only in the WebKitGTK view of the desktop shell and in a current browser
    // on the serve shell; both understand modules and modulepreload natively.
    target: 'es2022',
    modulePreload: { polyfill: false },
    // Every file is compiled into the executable; nothing is ever inlined as a data: URL,
    // which the content security policy of the pages would not run for scripts.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: 'index.html',
        browser: 'browser.html',
        'browser-overlay': 'browser-overlay.html',
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
