// SPDX-License-Identifier: GPL-3.0-or-later
import { Check, ChevronDown } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { listKey, type ListState, type ListStep } from './listbox';
import './select.css';

export interface SelectOption<T extends string> {
  value: T;
  label: string;
}

interface SelectProps<T extends string> {
  id: string;
  value: T;
  options: readonly SelectOption<T>[];
  onChange: (value: T) => void;
  // The element that names the field (a label beside it).
  labelledBy: string;
  describedBy?: string;
}

// Letters typed within this time form one word for the type-ahead.
const TYPING_MS = 700;

// One value of a short list, drawn in the application's colours: the engine's own pop-up of a
// `select` is a light menu whatever the theme. It follows the select-only combobox pattern: the
// focus stays on the field, the arrow keys move through the open list, Enter or a click takes
// an option, Escape closes without a change, and typing jumps to an option.
export function Select<T extends string>({ id, value, options, onChange, labelledBy, describedBy }: SelectProps<T>) {
  const [state, setState] = useState<ListState>({ open: false, active: 0 });
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const typed = useRef({ text: '', at: 0 });
  const selected = Math.max(0, options.findIndex((option) => option.value === value));
  const listId = `${id}-list`;
  const optionId = (index: number) => `${id}-option-${index}`;

  const apply = (step: ListStep) => {
    const option = step.chosen === null ? undefined : options[step.chosen];
    if (option && option.value !== value) onChange(option.value);
    setState({ open: step.open, active: step.active });
  };

  // A press anywhere else closes the list.
  useEffect(() => {
    if (!state.open) return;
    const onPointer = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) setState((now) => ({ ...now, open: false }));
    };
    document.addEventListener('pointerdown', onPointer, true);
    return () => document.removeEventListener('pointerdown', onPointer, true);
  }, [state.open]);

  // The list opens upwards when the window has no room for it below the field, and keeps the
  // active option in view.
  useLayoutEffect(() => {
    const element = list.current;
    const field = root.current;
    if (!state.open || !element || !field) return;
    const box = field.getBoundingClientRect();
    const height = element.offsetHeight;
    element.classList.toggle('select-list-up', box.bottom + height + 8 > window.innerHeight && box.top > height + 8);
  }, [state.open]);
  useLayoutEffect(() => {
    if (!state.open) return;
    list.current?.children[state.active]?.scrollIntoView({ block: 'nearest' });
  }, [state.open, state.active]);

  const onKeyDown = (event: KeyboardEvent) => {
    let text = '';
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      const now = Date.now();
      text = (now - typed.current.at < TYPING_MS ? typed.current.text : '') + event.key;
      // A space only continues a word; on its own it opens or takes, as on a button.
      if (text.trim() === '') text = '';
      typed.current = { text, at: now };
    }
    const labels = options.map((option) => option.label);
    const step = listKey(state, event, labels, selected, text);
    if (!step) return;
    if (step.consumed) {
      event.preventDefault();
      // The screen's own keys (the player's Space, a dialog's Escape) must not see the list's.
      if (state.open) event.stopPropagation();
    }
    apply(step);
  };

  return (
    <div class={`select${state.open ? ' is-open' : ''}`} ref={root}>
      <div
        id={id}
        class="select-field"
        role="combobox"
        tabIndex={0}
        aria-haspopup="listbox"
        aria-expanded={state.open}
        aria-controls={listId}
        aria-activedescendant={state.open ? optionId(state.active) : undefined}
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        onClick={() => setState((now) => (now.open ? { ...now, open: false } : { open: true, active: selected }))}
        onKeyDown={onKeyDown}
        onBlur={() => setState((now) => ({ ...now, open: false }))}
      >
        <span class="select-value">{options[selected]?.label ?? ''}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </div>
      {state.open && (
        <ul
          ref={list}
          id={listId}
          class="select-list"
          role="listbox"
          aria-labelledby={labelledBy}
          // The field keeps the focus while an option is clicked.
          onMouseDown={(event) => event.preventDefault()}
        >
          {options.map((option, index) => (
            <li
              key={option.value}
              id={optionId(index)}
              role="option"
              aria-selected={index === selected}
              class={`select-option${index === state.active ? ' is-active' : ''}`}
              onClick={() => apply({ open: false, active: index, chosen: index, consumed: true })}
              onMouseMove={() => {
                if (index !== state.active) setState({ open: true, active: index });
              }}
            >
              <span>{option.label}</span>
              {index === selected && <Check size={15} aria-hidden="true" />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
