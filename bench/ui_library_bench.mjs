// SPDX-License-Identifier: GPL-3.0-or-later
// The Library screen with 10,000 items in headless Chromium: the time from choosing "Library"
// in the sidebar to the first painted page of items, and how many thumbnails the page fetches
// while the list is scrolled through a few screens. The built pages (ui/dist) are served with
// a stand-in for the serve shell's API that answers from 10,000 generated entries, so the
// figure is the front-end's own. See bench/README.md.
//
//   (cd ui && npx vite build) && node bench/ui_library_bench.mjs
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(join(root, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const ITEMS = 10_000;
const RUNS = 5;
const TOKEN = 'bench';
const dist = join(root, 'ui', 'dist');
// A 1 × 1 PNG for every thumbnail.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

const items = Array.from({ length: ITEMS }, (_, i) => ({
  id: i + 1,
  path: `/media/library/Clip number ${i + 1}.mp4`,
  title: `Clip number ${i + 1}`,
  kind: i % 5 === 0 ? 'audio' : 'video',
  sourceHost: 'media.example',
  sourceUrl: `https://media.example/watch/${i + 1}`,
  taskId: null,
  sizeBytes: 10_000_000 + i * 1000,
  durationSecs: 60 + (i % 600),
  width: i % 5 === 0 ? null : 1920,
  height: i % 5 === 0 ? null : 1080,
  videoCodec: i % 5 === 0 ? null : 'h264',
  audioCodec: 'aac',
  container: 'mp4',
  thumbnail: `/thumbs/${i + 1}.jpg`,
  probed: true,
  missing: false,
  addedAt: 1_790_000_000_000 - i * 60_000,
  modifiedAt: 1_790_000_000_000 - i * 60_000,
}));

function answer(command, args) {
  switch (command) {
    case 'settings_get':
      return {
        downloadDir: '/media/library',
        concurrency: 3,
        resourceMode: 'balanced',
        limits: { maxDownloads: 3, maxConversions: 1, ffmpegThreads: 2, concurrentFragments: 2,
          progressInterval: 500, thumbnailPx: 320, childPriority: 'normal', reducedMotion: false },
      };
    case 'downloads_list':
    case 'history_list':
      return [];
    case 'library_overview':
      return {
        stats: { count: ITEMS, totalBytes: ITEMS * 1e7, videoCount: 8000, videoBytes: 8e10,
          audioCount: 2000, audioBytes: 2e10 },
        disk: { free: 5e11, total: 1e12 },
        downloadDir: '/media/library',
      };
    case 'library_query': {
      const query = args.query ?? {};
      const chosen = query.kind ? items.filter((item) => item.kind === query.kind) : items;
      const offset = query.offset ?? 0;
      const limit = query.limit ?? chosen.length;
      return { items: chosen.slice(offset, offset + limit), total: chosen.length };
    }
    default:
      return null;
  }
}

let thumbnailsFetched = 0;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/api/invoke/')) {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const command = decodeURIComponent(url.pathname.slice('/api/invoke/'.length));
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(answer(command, body ? JSON.parse(body) : {})));
    });
    return;
  }
  if (url.pathname === '/api/events') {
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.write(': open\n\n');
    return;
  }
  if (url.pathname.startsWith('/asset/')) {
    thumbnailsFetched += 1;
    response.writeHead(200, { 'Content-Type': 'image/png' });
    response.end(PIXEL);
    return;
  }
  const file = normalize(url.pathname === '/' ? '/index.html' : url.pathname);
  try {
    const content = readFileSync(join(dist, file));
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(content);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const address = `http://127.0.0.1:${server.address().port}/?token=${TOKEN}`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const timings = [];
let fetchedAfterScroll = 0;
let nodes = 0;
for (let run = 0; run <= RUNS; run += 1) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(address);
  const entry = page.getByRole('button', { name: 'Library', exact: true })
    .or(page.getByRole('link', { name: 'Library', exact: true })).first();
  await entry.waitFor();
  thumbnailsFetched = 0;
  // Timed inside the page: from the click to the frame after the first items are in the DOM.
  const elapsed = await entry.evaluate(
    (button) =>
      new Promise((done) => {
        const start = performance.now();
        button.click();
        const check = () => {
          if (document.querySelector('[aria-label="Library items"] [role="listitem"], [aria-label="Library items"] [role="row"]:not(.library-head)')) {
            requestAnimationFrame(() => done(performance.now() - start));
          } else {
            requestAnimationFrame(check);
          }
        };
        requestAnimationFrame(check);
      }),
  );
  if (run > 0) timings.push(elapsed);  // the first run warms the browser's caches
  if (run === RUNS) {
    // Scroll through a few screens the way a user would and count what was fetched.
    for (let i = 0; i < 10; i += 1) {
      await page.mouse.move(700, 500);
      await page.mouse.wheel(0, 700);
      await page.waitForTimeout(100);
    }
    await page.waitForTimeout(500);
    fetchedAfterScroll = thumbnailsFetched;
    nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  }
  await page.close();
}
await browser.close();
server.close();

timings.sort((a, b) => a - b);
const median = timings[Math.floor(timings.length / 2)];
console.log(
  `Library with ${ITEMS} items, first page painted: median ${median.toFixed(0)} ms, ` +
    `best ${timings[0].toFixed(0)} ms, worst ${timings.at(-1).toFixed(0)} ms (${RUNS} runs; goal < 300 ms)`,
);
console.log(
  `after scrolling ten steps: ${fetchedAfterScroll} thumbnails fetched of ${ITEMS}, ${nodes} elements in the page`,
);
