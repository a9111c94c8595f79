// SPDX-License-Identifier: GPL-3.0-or-later
import type { ComponentChildren } from 'preact';
import './components.css';

export interface ChoiceOption<T extends string> {
  value: T;
  label: string;
  description?: string;
  icon?: ComponentChildren;
}

interface ChoiceProps<T extends string> {
  name: string;
  label: string;
  value: T;
  options: readonly ChoiceOption<T>[];
  onChange: (value: T) => void;
  variant?: 'segmented' | 'cards';
}

// One of a few values: radio buttons drawn as a segmented control or as cards with a line of
// explanation each. Arrow keys move between them as with any radio group.
export function Choice<T extends string>({ name, label, value, options, onChange, variant = 'segmented' }: ChoiceProps<T>) {
  return (
    <div class={`choice choice-${variant}`} role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <label key={option.value} class={`choice-option${option.value === value ? ' is-selected' : ''}`}>
          <input
            type="radio"
            name={name}
            value={option.value}
            checked={option.value === value}
            onChange={() => onChange(option.value)}
          />
          {option.icon}
          <span class="choice-text">
            <span class="choice-label">{option.label}</span>
            {option.description && <span class="choice-description">{option.description}</span>}
          </span>
        </label>
      ))}
    </div>
  );
}
