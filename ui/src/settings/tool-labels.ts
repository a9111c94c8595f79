// SPDX-License-Identifier: GPL-3.0-or-later
import { relativePhrase } from '../shared/time';
import type { ComponentStatus, LastCheck } from './tools';

// The version as the rows show it. FFmpeg reports the whole first line of `ffmpeg -version`
// ("ffmpeg version 5.1.8-0+deb12u1 Copyright (c) …"); only its version token is shown.
export function shownVersion(version: string | null): string | null {
  if (!version) return null;
  return /^ffmpeg version (\S+)/.exec(version)?.[1] ?? version;
}

// Where the program that runs comes from. A tool without an update channel of its own is
// whatever the system's packages installed and changes only with them.
export function sourceText(status: Pick<ComponentStatus, 'source' | 'updatable'>): string | null {
  if (status.source === 'managed') return 'Managed by Lumeroa Media';
  if (!status.updatable) return "From your system's packages, updated with them";
  if (status.source === 'system') return "From your system's packages";
  return null;
}

// The latest check as far as it speaks of the program that runs now: one made before an update,
// a roll-back or a new system package was about another version.
function currentCheck(status: Pick<ComponentStatus, 'version' | 'lastCheck'>): LastCheck | null {
  const check = status.lastCheck ?? null;
  if (!check || 'error' in check) return check;
  return check.current !== null && status.version !== null && check.current !== status.version ? null : check;
}

// "Checked 5 min ago: up to date", or the failure of the latest check.
export function checkText(status: Pick<ComponentStatus, 'version' | 'lastCheck'>, now: number): string {
  const check = currentCheck(status);
  if (!check) return status.lastCheck ? 'Not checked since it changed' : 'Not checked yet';
  const result = 'error' in check ? check.error.message : check.updateAvailable ? 'update available' : 'up to date';
  return `Checked ${relativePhrase(check.at, now)}: ${result}`;
}

// Whether the latest check found something newer than the program that runs.
export function updateFound(status: Pick<ComponentStatus, 'version' | 'lastCheck'>): boolean {
  const check = currentCheck(status);
  return check !== null && !('error' in check) && check.updateAvailable;
}
