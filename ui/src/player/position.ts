// SPDX-License-Identifier: GPL-3.0-or-later
// Where playback of each library item stopped, kept in the page's local storage so that opening
// the item again continues there. Positions within 5 seconds of either end are not worth
// keeping: near the start there is nothing to skip, near the end the item was finished.

const MARGIN_SECS = 5;

export interface PositionStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function positionKey(id: number): string {
  return `lm:position:${id}`;
}

// What to keep when playback pauses, the user leaves the item, or it ends: whole seconds, or
// null to forget the position. An unknown duration (a stream still being read) cannot put the
// position near its end.
export function positionToKeep(position: number, duration: number, ended: boolean): number | null {
  if (ended || !Number.isFinite(position) || position < MARGIN_SECS) return null;
  if (Number.isFinite(duration) && duration - position < MARGIN_SECS) return null;
  return Math.floor(position);
}

// Where to start an item of `duration` seconds: the stored position when it lies after the
// start and more than 5 seconds before the end, else the start (null).
export function positionToResume(stored: string | null, duration: number): number | null {
  if (stored === null || !/^\d+$/.test(stored)) return null;
  const position = Number(stored);
  if (!(position > 0)) return null;
  if (Number.isFinite(duration) && !(position < duration - MARGIN_SECS)) return null;
  return position;
}

// Storage can refuse (private modes, quotas); playback goes on without the memory then.
export function keepPosition(
  storage: PositionStorage,
  id: number,
  position: number,
  duration: number,
  ended: boolean,
): void {
  const keep = positionToKeep(position, duration, ended);
  try {
    if (keep === null) storage.removeItem(positionKey(id));
    else storage.setItem(positionKey(id), String(keep));
  } catch {
    // nothing to do: the position is simply not remembered
  }
}

export function resumePosition(
  storage: PositionStorage,
  id: number,
  duration: number,
): number | null {
  try {
    return positionToResume(storage.getItem(positionKey(id)), duration);
  } catch {
    return null;
  }
}
