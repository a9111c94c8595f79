// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { ArgsOf, Bridge, Command, CommandAnswer } from '../bridge';
import { BridgeError, errorText } from '../bridge/errors';

// The code every command answers with once the database file is found damaged.
export const DATABASE_DAMAGED = 'database_damaged';

// The database's health as `storage_database_status` answers it and `storage://database`
// announces each change of it.
export interface DatabaseStatus {
  state: 'healthy' | 'checking' | 'damaged';
  path: string;
  message: string | null; // how to repair, while damaged
}

export const DATABASE_EVENT = 'storage://database';

export interface RepairReport {
  recoveredTasks: number;
  recoveredHistory: number;
  recoveredMedia: number;
  recoveredSettings: number;
  backup: string; // the copy of the damaged file
}

// Watches every answer of the bridge for a damaged database, whichever screen sent the command,
// and carries out the repair. The stores get `bridge` in place of the plain one.
export function createDatabaseGuard(inner: Bridge) {
  // The native side's sentence (it names the file), while the database is damaged.
  const damaged = signal<string | null>(null);
  const repairing = signal(false);

  const bridge: Bridge = {
    invoke<C extends Command>(command: C, ...args: ArgsOf<C>): Promise<CommandAnswer<C>> {
      return inner.invoke(command, ...args).catch((error: unknown) => {
        if (error instanceof BridgeError && error.code === DATABASE_DAMAGED) damaged.value = error.message;
        throw error;
      });
    },
    listen: (event, handler) => inner.listen(event, handler),
    onResync: (handler) => inner.onResync(handler),
  };

  const take = (status: DatabaseStatus) => {
    damaged.value = status.state === 'damaged' ? (status.message ?? status.path) : null;
  };
  // The check of the file runs in the background at start: a page may open before its verdict
  // (the event brings it) or after (the status answers it). Asked again after a reconnection.
  async function watch(): Promise<void> {
    const ask = () =>
      inner.invoke('storage_database_status').then(take, () => undefined);
    await inner.listen<DatabaseStatus>(DATABASE_EVENT, take);
    inner.onResync(() => void ask());
    await ask();
  }

  // Rebuilds the database, then has the screens read everything again. A failure keeps the
  // banner and is reported; null then.
  async function repair(
    reload: () => Promise<unknown>,
    report: (message: string) => void,
  ): Promise<RepairReport | null> {
    if (repairing.value) return null;
    repairing.value = true;
    try {
      const answer = await inner.invoke('storage_repair_database');
      damaged.value = null;
      await reload();
      return answer;
    } catch (error) {
      report(`The database could not be repaired: ${errorText(error)}`);
      return null;
    } finally {
      repairing.value = false;
    }
  }

  return { bridge, damaged, repairing, repair, watch };
}

export type DatabaseGuard = ReturnType<typeof createDatabaseGuard>;
