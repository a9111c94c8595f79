// SPDX-License-Identifier: GPL-3.0-or-later
import type { LucideIcon } from 'lucide-preact';
import type { JSX } from 'preact';

interface IconButtonProps {
  label: string; // read out, and shown as the tooltip unless one is given
  tooltip?: string;
  icon: LucideIcon;
  onClick: (event: JSX.TargetedMouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  class?: string;
}

// A square button that shows only an icon; its label is what assistive technology reads.
export function IconButton({ label, tooltip, icon: Icon, onClick, disabled = false, class: extra }: IconButtonProps) {
  return (
    <button
      type="button"
      class={`icon-button${extra ? ` ${extra}` : ''}`}
      aria-label={label}
      title={tooltip ?? label}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon size={16} aria-hidden="true" />
    </button>
  );
}
