// The main page's budget: what index.html loads before its first paint (its module script, the
// modules it preloads and its style sheets), compressed with Brotli as the executable stores it,
// must stay under 150 KB. Run after `vite build`; fails the build when the page outgrows it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const BUDGET = 150 * 1024;
const dist = process.argv[2] ?? 'dist';
const page = readFileSync(join(dist, 'index.html'), 'utf8');

const loaded = new Set();
for (const tag of page.matchAll(/<(script|link)\b[^>]*>/g)) {
  const element = tag[0];
  const isScript = tag[1] === 'script' && /type="module"/.test(element);
  const isLoadedLink = /rel="(stylesheet|modulepreload)"/.test(element);
  if (!isScript && !isLoadedLink) continue;
  const address = /(?:src|href)="\/?([^"]+)"/.exec(element)?.[1];
  if (address) loaded.add(address);
}
if (loaded.size === 0) {
  console.error('check-budget: index.html loads no script or style; is this the right folder?');
  process.exit(1);
}

let total = 0;
for (const file of [...loaded].sort()) {
  const size = brotliCompressSync(readFileSync(join(dist, file)), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  total += size;
  console.log(`  ${file.padEnd(48)} ${(size / 1024).toFixed(1).padStart(7)} KB`);
}
const verdict = total <= BUDGET ? 'within' : 'OVER';
console.log(
  `main page script and style after Brotli: ${(total / 1024).toFixed(1)} KB, ${verdict} the budget of ${BUDGET / 1024} KB`,
);
if (total > BUDGET) process.exit(1);
