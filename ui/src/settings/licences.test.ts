// SPDX-License-Identifier: GPL-3.0-or-later
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { THIRD_PARTY } from './licences';

describe('third-party licences', () => {
  it('names every npm package the front-end bundles, and only those', () => {
    const manifest = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8')) as {
      dependencies: Record<string, string>;
    };
    const listed = THIRD_PARTY.filter((entry) => entry.bundled === 'front-end').map((entry) => entry.name);
    expect(listed.sort()).toEqual(Object.keys(manifest.dependencies).sort());
  });
});
