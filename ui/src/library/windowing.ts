// SPDX-License-Identifier: GPL-3.0-or-later
// The library can hold tens of thousands of items; only the rows near the visible part of the
// page are put into the document, with empty space standing in for the rest.

export interface WindowInput {
  // Distance of the list's top from the top of the viewport (negative once scrolled past).
  top: number;
  viewport: number;
  rowHeight: number;
  columns: number;
  count: number;
  // Rows kept above and below the visible ones, so that scrolling does not show blank space.
  overscan: number;
}

export interface WindowRange {
  start: number; // first item shown
  end: number; // one past the last item shown
  before: number; // height of the space above the shown rows
  after: number; // height of the space below them
}

export function visibleWindow({
  top,
  viewport,
  rowHeight,
  columns,
  count,
  overscan,
}: WindowInput): WindowRange {
  const perRow = Math.max(1, Math.floor(columns));
  const rows = Math.ceil(count / perRow);
  if (rows === 0 || !(rowHeight > 0)) return { start: 0, end: 0, before: 0, after: 0 };
  const clamp = (row: number) => Math.min(rows, Math.max(0, row));
  const first = clamp(Math.floor(-top / rowHeight) - overscan);
  const last = Math.max(first, clamp(Math.ceil((viewport - top) / rowHeight) + overscan));
  return {
    start: Math.min(count, first * perRow),
    end: Math.min(count, last * perRow),
    before: first * rowHeight,
    after: (rows - last) * rowHeight,
  };
}

// How many cards of at least `minWidth` fit side by side.
export function gridColumns(width: number, minWidth: number, gap: number): number {
  if (!(width > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (minWidth + gap)));
}
