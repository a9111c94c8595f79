// SPDX-License-Identifier: GPL-3.0-or-later
import './components.css';

interface ProgressBarProps {
  // 0..1; null when the amount is not known yet.
  value: number | null;
  label: string;
  tone?: 'accent' | 'success' | 'warning' | 'danger';
  small?: boolean;
}

export function ProgressBar({ value, label, tone = 'accent', small = false }: ProgressBarProps) {
  const share = value === null ? null : Math.min(1, Math.max(0, value));
  return (
    <div
      class={`meter meter-${tone}${small ? ' meter-small' : ''}${share === null ? ' meter-unknown' : ''}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={share === null ? undefined : Math.round(share * 100)}
    >
      <div class="meter-fill" style={{ width: `${(share ?? 0) * 100}%` }} />
    </div>
  );
}
