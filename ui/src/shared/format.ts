// SPDX-License-Identifier: GPL-3.0-or-later
// Sizes use 1024-based units, as file managers on the desktop do.
const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '0 B';
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(2)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
  return `${Math.round(bytes)} B`;
}

// Whole kilobytes below a megabyte per second ("30 KB/s"), one decimal from there on.
export function formatSpeed(bytesPerSec: number): string {
  const value = Number.isFinite(bytesPerSec) && bytesPerSec > 0 ? bytesPerSec : 0;
  const kilobytes = Math.round(value / KIB);
  if (kilobytes < 1024) return `${kilobytes} KB/s`;
  return `${(value / MIB).toFixed(1)} MB/s`;
}

// A share (0..1) in whole percent, rounded down: "100%" only once all of it is there.
export function formatPercent(share: number): string {
  const value = Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : 0;
  // The nudge keeps binary fractions such as 0.29 * 100 = 28.999… from losing a percent.
  return `${Math.floor(value * 100 + 1e-9)}%`;
}

// "m:ss" below an hour, "h:mm:ss" from an hour on.
export function formatEta(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function formatProgressBytes(done: number, total: number | null): string {
  return total === null ? formatBytes(done) : `${formatBytes(done)} of ${formatBytes(total)}`;
}

// The failure texts of tasks and history stay as the download core writes them (scripts read
// them); the screens show their byte counts in the units used everywhere else.
const SPACE_SHORTFALL = /not enough free space \((\d+) bytes needed, (\d+) available\)/i;

export function readableFailure(message: string): string {
  const shortfall = SPACE_SHORTFALL.exec(message);
  if (!shortfall) return message;
  const needed = formatBytes(Number(shortfall[1]));
  const free = formatBytes(Number(shortfall[2]));
  const text = `not enough free space: this download needs ${needed}, but only ${free} is free`;
  // Alone or at the start it begins a sentence.
  return message.replace(SPACE_SHORTFALL, shortfall.index === 0 ? `N${text.slice(1)}` : text);
}
