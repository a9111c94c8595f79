// SPDX-License-Identifier: GPL-3.0-or-later
import { effect, type ReadonlySignal } from '@preact/signals';
import type { Accent, Density, Theme } from '../settings/types';

// How the pages look, as the settings choose it. Every page of the application (the main
// window and both of the browser window's own pages) shows the same.
export interface Look {
  theme: Theme;
  density: Density;
  accent: Accent;
  reduceMotion: boolean; // the user's choice or Eco mode
}

// What the look is written on: the page's root element (theme.css reads it there).
export interface LookRoot {
  dataset: Record<string, string | undefined>;
  classList: { toggle(token: string, force?: boolean): unknown };
}

export function applyLook(root: LookRoot, look: Look): void {
  root.dataset.theme = look.theme;
  root.dataset.density = look.density;
  root.dataset.accent = look.accent;
  root.classList.toggle('reduce-motion', look.reduceMotion);
}

// Keeps the root element in step with the settings for the life of the page.
export function followLook(
  settings: { look: ReadonlySignal<Look> },
  root: LookRoot = document.documentElement,
): () => void {
  return effect(() => applyLook(root, settings.look.value));
}
