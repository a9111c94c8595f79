// SPDX-License-Identifier: GPL-3.0-or-later
import { Search, X } from 'lucide-preact';
import type { ComponentChildren, JSX, RefObject } from 'preact';
import { useRef } from 'preact/hooks';
import './search-field.css';

// The field as the combobox of a result list (the title bar's search).
export interface SearchPopup {
  expanded: boolean;
  controls: string;
  activeDescendant: string | null;
}

interface SearchFieldProps {
  label: string;
  placeholder: string;
  value: string;
  onValue: (text: string) => void;
  id?: string;
  inputRef?: RefObject<HTMLInputElement>;
  keyShortcuts?: string;
  popup?: SearchPopup;
  onKeyDown?: (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => void;
  onFocus?: () => void;
  onBlur?: () => void;
  class?: string;
  // Shown at the end of the field, after the clear button (a shortcut hint).
  children?: ComponentChildren;
}

// A search field drawn as one box: the magnifier, the text, and a clear button with the
// application's own icon. The engine's own clear glyph and the text field's own border and
// focus ring are switched off, so that only the box shows the focus.
export function SearchField({
  label,
  placeholder,
  value,
  onValue,
  id,
  inputRef,
  keyShortcuts,
  popup,
  onKeyDown,
  onFocus,
  onBlur,
  class: extra,
  children,
}: SearchFieldProps) {
  const own = useRef<HTMLInputElement>(null);
  const input = inputRef ?? own;
  return (
    <div class={`search-field${extra ? ` ${extra}` : ''}`}>
      <Search size={15} aria-hidden="true" />
      <input
        ref={input}
        id={id}
        type="search"
        autoComplete="off"
        spellcheck={false}
        placeholder={placeholder}
        aria-label={label}
        aria-keyshortcuts={keyShortcuts}
        role={popup ? 'combobox' : undefined}
        aria-autocomplete={popup ? 'list' : undefined}
        aria-expanded={popup ? popup.expanded : undefined}
        aria-controls={popup?.controls}
        aria-activedescendant={popup?.activeDescendant ?? undefined}
        value={value}
        onInput={(event) => onValue(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        onFocus={onFocus}
        onBlur={onBlur}
      />
      {value !== '' && (
        <button
          type="button"
          class="search-clear"
          aria-label="Clear search"
          title="Clear search"
          // The field keeps the focus (and an open result list stays open).
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            onValue('');
            input.current?.focus();
          }}
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
      {children}
    </div>
  );
}
