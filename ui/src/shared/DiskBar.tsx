// SPDX-License-Identifier: GPL-3.0-or-later
import { formatBytes } from './format';
import './components.css';

interface DiskBarProps {
  disk: { free: number; total: number };
  // The library's share of the used space, drawn apart from the rest when given.
  libraryBytes?: number;
}

// The drive of the download folder: what the library takes, what else is used, what is free.
export function DiskBar({ disk, libraryBytes }: DiskBarProps) {
  const total = Math.max(0, disk.total);
  const free = Math.min(Math.max(0, disk.free), total);
  const used = total - free;
  const library = Math.min(Math.max(0, libraryBytes ?? 0), used);
  const share = (bytes: number) => (total > 0 ? `${(bytes / total) * 100}%` : '0%');
  return (
    <div class="disk">
      <div
        class="disk-bar"
        role="meter"
        aria-label="Drive space used"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={used}
        aria-valuetext={`${formatBytes(free)} free of ${formatBytes(total)}`}
      >
        {libraryBytes !== undefined && <div class="disk-library" style={{ width: share(library) }} />}
        <div class="disk-other" style={{ width: share(used - (libraryBytes !== undefined ? library : 0)) }} />
      </div>
      <div class="disk-legend">
        {libraryBytes !== undefined && (
          <span>
            <i class="swatch swatch-library" aria-hidden="true" />
            Library {formatBytes(library)}
          </span>
        )}
        <span>
          <i class="swatch swatch-other" aria-hidden="true" />
          {libraryBytes !== undefined ? 'Other files' : 'Used'} {formatBytes(used - (libraryBytes !== undefined ? library : 0))}
        </span>
        <span class="disk-free">
          {formatBytes(free)} free of {formatBytes(total)}
        </span>
      </div>
    </div>
  );
}
