// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { formatBytes, formatEta, formatPercent, formatProgressBytes, formatSpeed, readableFailure } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1 MB'],
    [5.4 * 1024 * 1024, '5 MB'],
    [1024 ** 3 - 1, '1024 MB'],
    [1024 ** 3, '1.00 GB'],
    [2.5 * 1024 ** 3, '2.50 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatSpeed, formatPercent and formatEta', () => {
  it.each([
    [0, '0 KB/s'],
    [30 * 1024, '30 KB/s'],
    [1023 * 1024, '1023 KB/s'],
    // Just under a megabyte would round to "1024 KB/s": it reads as megabytes instead.
    [1024 * 1024 - 100, '1.0 MB/s'],
    [1024 * 1024, '1.0 MB/s'],
    [2.56 * 1024 * 1024, '2.6 MB/s'],
    [Number.POSITIVE_INFINITY, '0 KB/s'],
  ])('speed %d → %s', (bps, text) => {
    expect(formatSpeed(bps)).toBe(text);
  });

  it.each([
    [0, '0%'],
    [0.29, '29%'],
    [0.45, '45%'],
    [0.999, '99%'],
    [1, '100%'],
    [1.2, '100%'],
    [Number.NaN, '0%'],
  ])('share %d → %s', (share, text) => {
    expect(formatPercent(share)).toBe(text);
  });

  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [75, '1:15'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3 * 3600 + 5 * 60 + 7, '3:05:07'],
    [61.9, '1:01'],
  ])('eta %d s → %s', (secs, text) => {
    expect(formatEta(secs)).toBe(text);
  });

  it('shows the total only when it is known', () => {
    expect(formatProgressBytes(2048, 1024 * 1024)).toBe('2 KB of 1 MB');
    expect(formatProgressBytes(2048, null)).toBe('2 KB');
  });
});

describe('readableFailure', () => {
  it.each([
    [
      'not enough free space (537080627200 bytes needed, 79807369216 available)',
      'Not enough free space: this download needs 500.20 GB, but only 74.33 GB is free',
    ],
    [
      'the merge failed: not enough free space (2097152 bytes needed, 1024 available)',
      'the merge failed: not enough free space: this download needs 2 MB, but only 1 KB is free',
    ],
    ['the server answered HTTP 404', 'the server answered HTTP 404'],
    ['not enough free space', 'not enough free space'],
  ])('%s', (message, shown) => {
    expect(readableFailure(message)).toBe(shown);
  });
});
