// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import { describe, expect, it } from 'vitest';
import { applyLook, followLook, type Look, type LookRoot } from './look';

// A root element as far as the look writes on it.
function fakeRoot(): LookRoot & { classes: Set<string> } {
  const classes = new Set<string>(['app-shell']);
  return {
    dataset: {},
    classes,
    classList: {
      toggle(token: string, force?: boolean) {
        const on = force ?? !classes.has(token);
        if (on) classes.add(token);
        else classes.delete(token);
        return on;
      },
    },
  };
}

const DEFAULT_LOOK: Look = { theme: 'dark', density: 'comfortable', accent: 'blue', reduceMotion: false };

describe('the look of a page', () => {
  it.each<[string, Look, Record<string, string>, boolean]>([
    ['the defaults', DEFAULT_LOOK, { theme: 'dark', density: 'comfortable', accent: 'blue' }, false],
    [
      'a light, compact, teal page without motion',
      { theme: 'light', density: 'compact', accent: 'teal', reduceMotion: true },
      { theme: 'light', density: 'compact', accent: 'teal' },
      true,
    ],
    [
      'the system theme',
      { ...DEFAULT_LOOK, theme: 'system', accent: 'amber' },
      { theme: 'system', density: 'comfortable', accent: 'amber' },
      false,
    ],
  ])('writes %s on the root', (_, look, dataset, still) => {
    const root = fakeRoot();
    applyLook(root, look);
    expect(root.dataset).toEqual(dataset);
    expect(root.classes.has('reduce-motion')).toBe(still);
    expect(root.classes.has('app-shell')).toBe(true);
  });

  it('follows every change of the settings until stopped', () => {
    const root = fakeRoot();
    const look = signal<Look>(DEFAULT_LOOK);
    const stop = followLook({ look }, root);
    expect(root.dataset.theme).toBe('dark');

    look.value = { theme: 'light', density: 'compact', accent: 'violet', reduceMotion: true };
    expect(root.dataset).toEqual({ theme: 'light', density: 'compact', accent: 'violet' });
    expect(root.classes.has('reduce-motion')).toBe(true);
    look.value = { ...look.value, reduceMotion: false };
    expect(root.classes.has('reduce-motion')).toBe(false);

    stop();
    look.value = DEFAULT_LOOK;
    expect(root.dataset.theme).toBe('light');
  });
});
