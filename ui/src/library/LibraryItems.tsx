// SPDX-License-Identifier: GPL-3.0-or-later
import { EighthNotes, Ellipsis, Film } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { assetUrl } from '../bridge/asset';
import { formatBytes } from '../shared/format';
import { durationLabel, itemQuality, shownArtist, shownTitle, titleParts } from './labels';
import type { MediaItem } from './types';
import { gridColumns, visibleWindow, type WindowRange } from './windowing';

export type LibraryView = 'grid' | 'list';

const CARD_MIN_WIDTH = 200;
const GAP = 16;
const CARD_TEXT_HEIGHT = 58; // title and one line of details under the picture
const LIST_ROW_HEIGHT = 52;
const OVERSCAN_ROWS = 3;
// The next page is asked for this many items before the end, so that it is usually there
// before the user scrolls onto the end of the list.
const NEAR_END_ITEMS = 60;

interface Layout extends WindowRange {
  columns: number;
  rowHeight: number;
  cardHeight: number;
}

const EMPTY_LAYOUT: Layout = {
  start: 0,
  end: 0,
  before: 0,
  after: 0,
  columns: 1,
  rowHeight: 0,
  cardHeight: 0,
};

function sameLayout(a: Layout, b: Layout): boolean {
  return (
    a.start === b.start &&
    a.end === b.end &&
    a.before === b.before &&
    a.after === b.after &&
    a.columns === b.columns &&
    a.cardHeight === b.cardHeight
  );
}

// Which items to put into the document: measured from where the list lies in the window, on
// every scroll (of the window or of any scrolling parent) and resize, at most once a frame. The
// state changes only when the shown range does, so scrolling within a row renders nothing.
function useWindowedLayout(
  body: { current: HTMLElement | null },
  count: number,
  view: LibraryView,
): Layout {
  const [layout, setLayout] = useState<Layout>(EMPTY_LAYOUT);
  const params = useRef({ count, view });
  params.current = { count, view };
  const measureRef = useRef<() => void>(() => {});

  useLayoutEffect(() => {
    const element = body.current;
    if (!element) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const box = element.getBoundingClientRect();
      const { count: n, view: mode } = params.current;
      let columns = 1;
      let cardHeight = LIST_ROW_HEIGHT;
      let rowHeight = LIST_ROW_HEIGHT;
      if (mode === 'grid') {
        columns = gridColumns(box.width, CARD_MIN_WIDTH, GAP);
        const cardWidth = (box.width - GAP * (columns - 1)) / columns;
        cardHeight = Math.round((cardWidth * 9) / 16) + CARD_TEXT_HEIGHT;
        rowHeight = cardHeight + GAP;
      }
      const range = visibleWindow({
        top: box.top,
        viewport: window.innerHeight,
        rowHeight,
        columns,
        count: n,
        overscan: OVERSCAN_ROWS,
      });
      const next = { ...range, columns, rowHeight, cardHeight };
      setLayout((previous) => (sameLayout(previous, next) ? previous : next));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measureRef.current = measure;
    measure();
    window.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', schedule);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    observer?.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', schedule);
      observer?.disconnect();
    };
    // The other view puts its items into another element.
  }, [body, view]);

  // A new page changes the range without any scrolling.
  useLayoutEffect(() => measureRef.current(), [count]);
  return layout;
}

// One line of title, cut in the middle when it is too long so that its end stays visible.
function Title({ text, class: className }: { text: string; class: string }) {
  const { head, tail } = titleParts(text);
  return (
    <span class={`${className} title-line`} title={text}>
      <span class="title-head">{head}</span>
      {tail && <span class="title-tail">{tail}</span>}
    </span>
  );
}

function Thumbnail({ item, class: className }: { item: MediaItem; class: string }) {
  const [broken, setBroken] = useState(false);
  if (!item.thumbnail || broken) {
    return (
      <div class={`${className} thumb-none`} aria-hidden="true">
        {item.kind === 'audio' ? <EighthNotes size={28} /> : <Film size={28} />}
      </div>
    );
  }
  // Lazy, so that the browser fetches only the pictures that come into view.
  return (
    <img
      class={className}
      src={assetUrl(item.thumbnail)}
      loading="lazy"
      decoding="async"
      alt=""
      draggable={false}
      onError={() => setBroken(true)}
    />
  );
}

export interface ItemHandlers {
  onOpen(item: MediaItem): void;
  onKeyDown(event: KeyboardEvent, item: MediaItem): void;
  onMenu(item: MediaItem, at: { x: number; y: number }, from: HTMLElement): void;
}

interface LibraryItemsProps extends ItemHandlers {
  items: readonly MediaItem[];
  view: LibraryView;
  // Asks for the next page once the shown range nears the end of what is loaded.
  onNearEnd(): void;
  hasMore: boolean;
}

function menuFromButton(event: MouseEvent, item: MediaItem, onMenu: ItemHandlers['onMenu']) {
  event.stopPropagation();
  const button = event.currentTarget as HTMLElement;
  const box = button.getBoundingClientRect();
  onMenu(
    item,
    { x: box.left, y: box.bottom + 4 },
    button.closest<HTMLElement>('[data-index]') ?? button,
  );
}

function contextMenu(event: MouseEvent, item: MediaItem, onMenu: ItemHandlers['onMenu']) {
  event.preventDefault();
  const element = event.currentTarget as HTMLElement;
  // The context-menu key gives no pointer position: open the menu at the item.
  let at = { x: event.clientX, y: event.clientY };
  if (at.x === 0 && at.y === 0) {
    const box = element.getBoundingClientRect();
    at = { x: box.left + 16, y: box.top + 16 };
  }
  onMenu(item, at, element);
}

export function LibraryItems({
  items,
  view,
  onNearEnd,
  hasMore,
  onOpen,
  onKeyDown,
  onMenu,
}: LibraryItemsProps) {
  const body = useRef<HTMLDivElement>(null);
  const layout = useWindowedLayout(body, items.length, view);
  const shown = items.slice(layout.start, layout.end);

  useEffect(() => {
    if (
      hasMore &&
      layout.end >= items.length - Math.max(NEAR_END_ITEMS, layout.columns * OVERSCAN_ROWS)
    ) {
      onNearEnd();
    }
  }, [hasMore, layout.end, layout.columns, items.length, onNearEnd]);

  // Arrow keys move the focus between items (by rows and columns in the grid); every other
  // key is the screen's.
  const keyDown = (event: KeyboardEvent, item: MediaItem, index: number) => {
    const target = arrowTarget(event, index, view === 'grid' ? layout.columns : 1, items.length);
    if (target === null) {
      onKeyDown(event, item);
      return;
    }
    event.preventDefault();
    body.current?.querySelector<HTMLElement>(`[data-index="${target}"]`)?.focus();
  };

  const spacing = { paddingTop: `${layout.before}px`, paddingBottom: `${layout.after}px` };

  if (view === 'grid') {
    return (
      <div
        ref={body}
        class="library-grid"
        role="list"
        aria-label="Library items"
        style={{ ...spacing, gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))` }}
      >
        {shown.map((item, offset) => {
          const index = layout.start + offset;
          const quality = itemQuality(item);
          const duration = durationLabel(item.durationSecs);
          const title = shownTitle(item);
          return (
            <div
              key={item.id}
              class="library-card"
              role="listitem"
              tabIndex={0}
              data-index={index}
              aria-label={title}
              style={{ height: `${layout.cardHeight}px` }}
              onClick={() => onOpen(item)}
              onKeyDown={(event) => keyDown(event, item, index)}
              onContextMenu={(event) => contextMenu(event, item, onMenu)}
            >
              <div class="card-picture">
                <Thumbnail item={item} class="card-thumb" />
                {quality && <span class="card-badge card-quality">{quality}</span>}
                {duration && <span class="card-badge card-duration">{duration}</span>}
              </div>
              <div class="card-text">
                <Title text={title} class="card-title" />
                <div class="card-meta">
                  <span>{shownArtist(item) ?? item.sourceHost ?? (item.kind === 'audio' ? 'Audio' : 'Video')}</span>
                  <span>{formatBytes(item.sizeBytes)}</span>
                </div>
              </div>
              <button
                type="button"
                class="icon-button card-more"
                tabIndex={-1}
                aria-label={`More actions for ${item.title}`}
                onClick={(event) => menuFromButton(event, item, onMenu)}
              >
                <Ellipsis size={16} />
              </button>
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <div
      class="library-table"
      role="table"
      aria-label="Library items"
      aria-rowcount={items.length + 1}
    >
      <div class="library-row library-head" role="row">
        <span role="columnheader" class="col-title">
          Title
        </span>
        <span role="columnheader">Source</span>
        <span role="columnheader" class="col-number">
          Length
        </span>
        <span role="columnheader">Quality</span>
        <span role="columnheader" class="col-number">
          Size
        </span>
        <span class="col-more" aria-hidden="true" />
      </div>
      <div ref={body} role="rowgroup" style={spacing}>
        {shown.map((item, offset) => {
          const index = layout.start + offset;
          const artist = shownArtist(item);
          return (
            <div
              key={item.id}
              class="library-row"
              role="row"
              tabIndex={0}
              data-index={index}
              aria-rowindex={index + 2}
              onDblClick={() => onOpen(item)}
              onKeyDown={(event) => keyDown(event, item, index)}
              onContextMenu={(event) => contextMenu(event, item, onMenu)}
            >
              <span role="cell" class="col-title">
                <Thumbnail item={item} class="row-thumb" />
                <span class="row-text">
                  <Title text={shownTitle(item)} class="row-title" />
                  {artist && (
                    <span class="row-artist" title={artist}>
                      {artist}
                    </span>
                  )}
                </span>
              </span>
              <span role="cell" class="col-muted">
                {item.sourceHost ?? '—'}
              </span>
              <span role="cell" class="col-number col-muted">
                {durationLabel(item.durationSecs) ?? '—'}
              </span>
              <span role="cell" class="col-muted">
                {itemQuality(item) ?? '—'}
              </span>
              <span role="cell" class="col-number col-muted">
                {formatBytes(item.sizeBytes)}
              </span>
              <span role="cell" class="col-more">
                <button
                  type="button"
                  class="icon-button"
                  tabIndex={-1}
                  aria-label={`More actions for ${item.title}`}
                  onClick={(event) => menuFromButton(event, item, onMenu)}
                >
                  <Ellipsis size={16} />
                </button>
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function arrowTarget(
  event: KeyboardEvent,
  index: number,
  columns: number,
  count: number,
): number | null {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const step: Record<string, number> = { ArrowDown: columns, ArrowUp: -columns };
  if (columns > 1) Object.assign(step, { ArrowRight: 1, ArrowLeft: -1 });
  const delta = step[event.key];
  if (delta === undefined) return null;
  const target = index + delta;
  return target >= 0 && target < count ? target : index;
}
