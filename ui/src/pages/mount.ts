// SPDX-License-Identifier: GPL-3.0-or-later
import { render, type ComponentChild } from 'preact';

interface Store {
  start(): unknown;
}

// Draws a page into its root element, then starts its stores in the order given: each one
// subscribes to its events before it reads, and what it reads shows as it arrives.
export function mount(page: ComponentChild, stores: readonly Store[]): void {
  render(page, document.getElementById('app') as HTMLElement);
  for (const store of stores) void store.start();
}
