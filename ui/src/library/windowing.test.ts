// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { gridColumns, visibleWindow } from './windowing';

describe('visibleWindow', () => {
  const base = { viewport: 800, rowHeight: 50, columns: 1, count: 10_000, overscan: 2 };

  it('shows a screenful of a 10,000-item list, not the whole list', () => {
    expect(visibleWindow({ ...base, top: 120 })).toEqual({
      start: 0,
      end: 16,
      before: 0,
      after: 9984 * 50,
    });
    // Scrolled far down: the space above stands in for the rows passed.
    const deep = visibleWindow({ ...base, top: -250_000 });
    expect(deep).toEqual({
      start: 4998,
      end: 5018,
      before: 4998 * 50,
      after: (10_000 - 5018) * 50,
    });
    expect(deep.before + (deep.end - deep.start) * 50 + deep.after).toBe(10_000 * 50);
  });

  it('counts rows of a grid and stops at the ends', () => {
    const grid = { ...base, columns: 4, rowHeight: 200, count: 10 }; // three rows, the last with two
    expect(visibleWindow({ ...grid, top: 0 })).toEqual({ start: 0, end: 10, before: 0, after: 0 });
    expect(visibleWindow({ ...grid, overscan: 0, top: -450 })).toEqual({
      start: 8,
      end: 10,
      before: 400,
      after: 0,
    });
    // The list lies wholly below or above the viewport.
    expect(visibleWindow({ ...grid, overscan: 0, top: 900 })).toMatchObject({ start: 0, end: 0 });
    expect(visibleWindow({ ...grid, overscan: 0, top: -5000 })).toMatchObject({
      start: 10,
      end: 10,
      after: 0,
    });
    expect(visibleWindow({ ...grid, count: 0, top: 0 })).toEqual({
      start: 0,
      end: 0,
      before: 0,
      after: 0,
    });
  });

  it.each<[number, number]>([
    [0, 1],
    [150, 1],
    [416, 2],
    [415, 1],
    [1100, 5],
  ])('fits cards in %s px', (width, columns) => {
    expect(gridColumns(width, 200, 16)).toBe(columns);
  });
});
