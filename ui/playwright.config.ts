// SPDX-License-Identifier: GPL-3.0-or-later
import { defineConfig } from '@playwright/test';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Browser flows against the real program: each test starts its own `lumeroa serve` and a
// loopback media server (e2e/fixtures.ts). Debian's Chromium is used as installed; Playwright
// never downloads a browser of its own.
export default defineConfig({
  testDir: './e2e',
  // One test at a time: each runs a program, a browser and a download, and the machines that
  // run the suite have two cores.
  workers: 1,
  fullyParallel: false,
  forbidOnly: !!process.env.CI,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: 'list',
  // Traces and screenshots of failures stay out of the source tree.
  outputDir: join(tmpdir(), 'lumeroa-e2e-results'),
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    // A control that never shows fails its step quickly instead of using up the test's time.
    actionTimeout: 10_000,
    navigationTimeout: 20_000,
    launchOptions: { executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium' },
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
  },
});
