// SPDX-License-Identifier: GPL-3.0-or-later
import { DatabaseBackup } from 'lucide-preact';
import type { Toasts } from '../shared/toasts';
import type { DatabaseGuard } from './database';

export interface DatabaseBannerProps {
  guard: DatabaseGuard;
  toasts: Toasts;
  // Reads every store again once the rebuilt database is in place.
  reload: () => Promise<unknown>;
}

// Shown across the main window while the database is damaged: nothing is saved until it is
// repaired, so the way to do that stays in view.
export function DatabaseBanner({ guard, toasts, reload }: DatabaseBannerProps) {
  const message = guard.damaged.value;
  if (message === null) return null;
  const repair = async () => {
    const report = await guard.repair(reload, (text) => toasts.show(text));
    if (report) {
      toasts.show(
        `Database repaired: ${report.recoveredTasks} downloads, ${report.recoveredHistory} history entries and ` +
          `${report.recoveredMedia} library items recovered. The damaged file was kept as ${report.backup}.`,
        'info',
      );
    }
  };
  return (
    <div class="database-banner" role="alert">
      <DatabaseBackup size={18} aria-hidden="true" />
      <span class="database-banner-text">{message}</span>
      <button type="button" class="danger" disabled={guard.repairing.value} onClick={() => void repair()}>
        {guard.repairing.value ? 'Repairing…' : 'Repair database'}
      </button>
    </div>
  );
}
