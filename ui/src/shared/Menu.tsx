// SPDX-License-Identifier: GPL-3.0-or-later
import { Check } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import './menu.css';

export interface MenuEntry {
  label: string;
  shortcut?: string;
  danger?: boolean;
  // Set for the entries of a one-of-several choice (which subtitles show): the chosen one is
  // marked, and the menu opens on it.
  checked?: boolean;
  onSelect: () => void;
}

export interface MenuPlace {
  x: number;
  y: number;
}

interface MenuProps {
  label: string;
  at: MenuPlace;
  entries: readonly MenuEntry[];
  // Called when the menu closes without a choice too; `restoreFocus` is whether focus should go
  // back where it was (not when the user clicked somewhere else).
  onClose: (restoreFocus: boolean) => void;
}

const ITEM = '[role="menuitem"], [role="menuitemradio"]';

// A pop-up menu at a point of the window (a context menu, or under a "More" button). It takes
// the focus, moves with the arrow keys and closes on Escape, Tab, a click outside or scrolling.
export function Menu({ label, at, entries, onClose }: MenuProps) {
  const menu = useRef<HTMLDivElement>(null);

  // Kept inside the window: a menu opened near the right or bottom edge opens the other way.
  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    const x = at.x + box.width > window.innerWidth - 8 ? Math.max(8, at.x - box.width) : at.x;
    const y = at.y + box.height > window.innerHeight - 8 ? Math.max(8, at.y - box.height) : at.y;
    element.style.left = `${x}px`;
    element.style.top = `${y}px`;
    (
      element.querySelector<HTMLButtonElement>('[aria-checked="true"]') ??
      element.querySelector<HTMLButtonElement>(ITEM)
    )?.focus();
  }, [at.x, at.y]);

  useEffect(() => {
    const onPointer = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose(false);
    };
    const onScroll = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose(false);
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onScroll);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onScroll);
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [
      ...(menu.current?.querySelectorAll<HTMLButtonElement>(ITEM) ?? []),
    ];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let next: number | null = null;
    if (event.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      onClose(true);
      return;
    }
    if (next !== null) {
      event.preventDefault();
      items[next]?.focus();
    }
    // The screen's own keys (Enter on an item, the player's Space) must not see the menu's.
    event.stopPropagation();
  };

  return (
    <div
      ref={menu}
      class="menu"
      role="menu"
      aria-label={label}
      style={{ left: `${at.x}px`, top: `${at.y}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.map((entry) => (
        <button
          key={entry.label}
          type="button"
          role={entry.checked === undefined ? 'menuitem' : 'menuitemradio'}
          aria-checked={entry.checked}
          tabIndex={-1}
          class={entry.danger ? 'menu-item menu-danger' : 'menu-item'}
          onClick={() => {
            onClose(true);
            entry.onSelect();
          }}
        >
          <span>{entry.label}</span>
          {entry.shortcut && <kbd>{entry.shortcut}</kbd>}
          {entry.checked && <Check size={15} aria-hidden="true" />}
        </button>
      ))}
    </div>
  );
}

// Where a menu opened from an element (a button, or a context-menu key) appears: under it.
export function placeUnder(element: Element): MenuPlace {
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.bottom + 4 };
}
