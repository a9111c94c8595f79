// SPDX-License-Identifier: GPL-3.0-or-later
import './components.css';

interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  describedBy?: string;
}

// An on/off control: a checkbox with the switch role, so that it is read out as one.
export function Switch({ label, checked, onChange, disabled = false, describedBy }: SwitchProps) {
  return (
    <label class={`switch${disabled ? ' switch-disabled' : ''}`}>
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-describedby={describedBy}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="switch-track" aria-hidden="true">
        <span class="switch-thumb" />
      </span>
      <span class="visually-hidden">{label}</span>
    </label>
  );
}
