// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { createDatabaseGuard, DATABASE_DAMAGED, DATABASE_EVENT, type RepairReport } from './database';

const damagedText = 'The database /data/lumeroa.db is damaged. Choose Repair database in Settings › Storage.';

function setup() {
  const inner = new FakeBridge();
  const guard = createDatabaseGuard(inner);
  return { inner, guard };
}

const report: RepairReport = {
  recoveredTasks: 2,
  recoveredHistory: 5,
  recoveredMedia: 40,
  recoveredSettings: 3,
  backup: '/data/lumeroa.db.damaged-20250101-120000',
};

describe('database guard', () => {
  it.each([
    // code of the failure → whether the banner shows
    [DATABASE_DAMAGED, damagedText],
    ['storage', null],
    ['not_found', null],
  ] as const)('a command failing with %s', async (code, shown) => {
    const { inner, guard } = setup();
    const call = guard.bridge.invoke('settings_set_concurrency', { value: 2 });
    const error = BridgeError.fromCommandError('settings_set_concurrency', { code, message: damagedText });
    inner.take('settings_set_concurrency').reject(error);
    // The caller still gets its failure (and shows it as before).
    await expect(call).rejects.toBe(error);
    expect(guard.damaged.value).toBe(shown);
  });

  it('learns the state at start, from each change, and again after a reconnection', async () => {
    const { inner, guard } = setup();
    const watching = guard.watch();
    await Promise.resolve();
    expect(inner.listens).toEqual([DATABASE_EVENT]);
    inner.take('storage_database_status').resolve({ state: 'checking', path: '/data/lumeroa.db', message: null });
    await watching;
    expect(guard.damaged.value).toBeNull();
    // The background check's verdict arrives as an event.
    inner.send(DATABASE_EVENT, { state: 'damaged', path: '/data/lumeroa.db', message: damagedText });
    expect(guard.damaged.value).toBe(damagedText);
    inner.send(DATABASE_EVENT, { state: 'healthy', path: '/data/lumeroa.db', message: null });
    expect(guard.damaged.value).toBeNull();
    // Events missed while the connection was down: the state is asked for again.
    inner.resync?.();
    inner.take('storage_database_status').resolve({ state: 'damaged', path: '/data/lumeroa.db', message: damagedText });
    await Promise.resolve();
    expect(guard.damaged.value).toBe(damagedText);
  });

  it('repairs, then reloads the stores and hides the banner', async () => {
    const { inner, guard } = setup();
    guard.damaged.value = damagedText;
    const reload = vi.fn(() => {
      // The stores read again only once the rebuilt database is in place.
      expect(guard.damaged.value).toBeNull();
      return Promise.resolve();
    });
    const errors: string[] = [];
    const done = guard.repair(reload, (message) => errors.push(message));
    expect(guard.repairing.value).toBe(true);
    // A second click while it runs sends nothing more.
    expect(await guard.repair(reload, (message) => errors.push(message))).toBeNull();
    const call = inner.take('storage_repair_database');
    expect(call.args).toEqual({});
    expect(reload).not.toHaveBeenCalled();
    call.resolve(report);
    expect(await done).toEqual(report);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(guard.repairing.value).toBe(false);
    expect(inner.calls).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('keeps the banner when the repair fails', async () => {
    const { inner, guard } = setup();
    guard.damaged.value = damagedText;
    const reload = vi.fn(() => Promise.resolve());
    const errors: string[] = [];
    const done = guard.repair(reload, (message) => errors.push(message));
    inner
      .take('storage_repair_database')
      .reject(BridgeError.fromCommandError('storage_repair_database', { code: 'storage', message: 'disk full' }));
    expect(await done).toBeNull();
    expect(guard.damaged.value).toBe(damagedText);
    expect(reload).not.toHaveBeenCalled();
    expect(errors).toEqual(['The database could not be repaired: disk full']);
    expect(guard.repairing.value).toBe(false);
  });
});
