// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  keepPosition,
  positionToKeep,
  positionToResume,
  resumePosition,
  type PositionStorage,
} from './position';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage: PositionStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
  return { storage, data };
}

describe('position memory', () => {
  it.each<[string, number, number, boolean, number | null]>([
    ['mid-way, in whole seconds', 61.9, 300, false, 61],
    ['exactly 5 s in', 5, 300, false, 5],
    ['under 5 s in', 4.99, 300, false, null],
    ['exactly 5 s before the end', 295, 300, false, 295],
    ['under 5 s before the end', 295.5, 300, false, null],
    ['at the end, wherever it is', 150, 300, true, null],
    ['a stream of unknown length', 120, Number.POSITIVE_INFINITY, false, 120],
    ['no duration yet', 120, Number.NaN, false, 120],
  ])('keeps %s', (_case, position, duration, ended, kept) => {
    expect(positionToKeep(position, duration, ended)).toBe(kept);
  });

  it.each<[string, string | null, number, number | null]>([
    ['a position mid-way', '61', 300, 61],
    ['nothing stored', null, 300, null],
    ['the start', '0', 300, null],
    ['just over 5 s before the end', '294', 300, 294],
    ['exactly 5 s before the end', '295', 300, null],
    ['after the end (the file was replaced)', '400', 300, null],
    ['something that is not a position', '12abc', 300, null],
    ['a negative number', '-3', 300, null],
    ['an unknown duration', '61', Number.NaN, 61],
  ])('resumes at %s', (_case, stored, duration, at) => {
    expect(positionToResume(stored, duration)).toBe(at);
  });

  it('stores under the item’s key, removes what is not worth keeping, and survives a refusing storage', () => {
    const { storage, data } = memoryStorage({ 'lm:position:8': '30' });
    keepPosition(storage, 7, 42.7, 600, false);
    expect(data.get('lm:position:7')).toBe('42');
    expect(resumePosition(storage, 7, 600)).toBe(42);
    keepPosition(storage, 7, 598, 600, false);
    expect(data.has('lm:position:7')).toBe(false);
    expect(data.get('lm:position:8')).toBe('30');

    const refusing: PositionStorage = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
      removeItem: () => {},
    };
    expect(() => keepPosition(refusing, 7, 42, 600, false)).not.toThrow();
    expect(resumePosition(refusing, 7, 600)).toBeNull();
  });
});
