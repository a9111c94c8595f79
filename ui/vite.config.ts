// SPDX-License-Identifier: GPL-3.0-or-later
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import type { Plugin as CssPlugin } from 'postcss';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The main page's budget: what index.html loads before its first paint (its module script, the
// modules it preloads and its style sheets), compressed with Brotli at the quality the
// executable stores it with, must stay under 150 KB. Checked after every build, which fails
// when the page outgrows it.
const MAIN_PAGE_BUDGET = 150 * 1024;

function mainPageBudget(): Plugin {
  let outDir = 'dist';
  return {
    name: 'main-page-budget',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const page = readFileSync(join(outDir, 'index.html'), 'utf8');
      const loaded = new Set<string>();
      for (const tag of page.matchAll(/<(script|link)\b[^>]*>/g)) {
        const element = tag[0];
        const script = tag[1] === 'script' && element.includes('type="module"');
        const link = /rel="(stylesheet|modulepreload)"/.test(element);
        const address = /(?:src|href)="\/?([^"]+)"/.exec(element)?.[1];
        if ((script || link) && address) loaded.add(address);
      }
      let total = 0;
      for (const file of loaded) {
        total += brotliCompressSync(readFileSync(join(outDir, file)), {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
        }).length;
      }
      const figure = `main page script and style after Brotli: ${(total / 1024).toFixed(1)} KB`;
      if (loaded.size === 0) throw new Error('index.html loads no script or style');
      if (total > MAIN_PAGE_BUDGET) throw new Error(`${figure}, over the budget of 150 KB`);
      console.log(`${figure} (budget 150 KB)`);
    },
  };
}

// The light theme is picked two ways: `data-theme='light'` on the root, and `data-theme='system'`
// while the system prefers light. One rule cannot say both, because the second needs a media
// query, so theme.css writes the light tokens once, for the first, and the build repeats that
// rule inside the media query for the second. The built style sheet is the one a hand-written
// copy would give.
const LIGHT_THEME = ":root[data-theme='light']";
const SYSTEM_THEME = ":root[data-theme='system']";

function systemTheme(): CssPlugin {
  return {
    postcssPlugin: 'lumeroa-system-theme',
    Once(root, { atRule }) {
      if (!root.source?.input.file?.endsWith('/theme.css')) return;
      let found = false;
      root.walkRules(LIGHT_THEME, (rule) => {
        if (rule.parent !== root) return;
        const media = atRule({ name: 'media', params: '(prefers-color-scheme: light)' });
        media.append(rule.clone({ selector: SYSTEM_THEME }));
        rule.after(media);
        found = true;
      });
      if (!found) throw new Error(`theme.css has no top-level ${LIGHT_THEME} rule for the system theme`);
    },
  };
}

// Paths are relative to this folder: npm runs every script here, and the CMake build does too.
export default defineConfig({
  base: '/',
  // JSX goes through esbuild's automatic runtime with Preact's jsx functions, so the build
  // needs no Babel pass.
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [mainPageBudget()],
  css: { postcss: { plugins: [systemTheme()] } },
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
