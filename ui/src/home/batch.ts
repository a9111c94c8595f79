// SPDX-License-Identifier: GPL-3.0-or-later
import { computed, signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { linkMessage, pickLinks } from '../analysis/link';
import type { BatchAnswer, BatchPreset } from '../downloads/types';

// A batch takes at most this many links; the rest of a longer text is left out, and said so.
export const BATCH_LIMIT = 1000;
// Link checks on their way at the same time: enough to be quick, few enough not to clog the
// bridge while a long text is checked.
const PARALLEL_CHECKS = 4;

// Where each link of the text stands: being checked, accepted (in its normalised form), refused
// with the reason, or handed over already (added or skipped as one the library has).
export type LinkState =
  | { kind: 'checking' }
  | { kind: 'valid'; url: string }
  | { kind: 'refused'; reason: string }
  | { kind: 'added' }
  | { kind: 'skipped'; reason: string };

export interface SheetLink {
  link: string;
  state: LinkState;
}

export interface PickedLinks {
  links: string[];
  // Links beyond the limit, not taken.
  dropped: number;
}

// Every http(s) link of the text, each once, at most BATCH_LIMIT of them.
export function pickBatchLinks(text: string): PickedLinks {
  const all = pickLinks(text);
  return { links: all.slice(0, BATCH_LIMIT), dropped: Math.max(0, all.length - BATCH_LIMIT) };
}

export interface SheetCounts {
  total: number;
  valid: number;
  refused: number;
  checking: number;
}

export function sheetCounts(links: readonly SheetLink[]): SheetCounts {
  const counts: SheetCounts = { total: links.length, valid: 0, refused: 0, checking: 0 };
  for (const { state } of links) {
    if (state.kind === 'valid') counts.valid += 1;
    else if (state.kind === 'refused') counts.refused += 1;
    else if (state.kind === 'checking') counts.checking += 1;
  }
  return counts;
}

// The states an answer of `downloads_start_batch` leaves the links in: the native side names
// each link as it was sent (the normalised form), so that is what is matched.
export function statesAfter(links: readonly SheetLink[], answer: BatchAnswer): Map<string, LinkState> {
  const refused = new Map(answer.refused.map((entry) => [entry.url, entry.message]));
  const skipped = new Map(answer.skipped.map((entry) => [entry.url, entry.reason]));
  const next = new Map<string, LinkState>();
  for (const { link, state } of links) {
    if (state.kind !== 'valid') {
      next.set(link, state);
      continue;
    }
    const refusal = refused.get(state.url) ?? refused.get(link);
    const skip = skipped.get(state.url) ?? skipped.get(link);
    if (refusal !== undefined) next.set(link, { kind: 'refused', reason: refusal });
    else if (skip !== undefined) next.set(link, { kind: 'skipped', reason: skip });
    else next.set(link, { kind: 'added' });
  }
  return next;
}

export interface BatchOptions {
  preset: BatchPreset;
  // A folder inside the download folder; blank for none.
  folder: string;
  startNow: boolean;
}

// The batch sheet's text, the links in it and their checks. Each link is checked once however
// often the text changes; a check's answer for a link no longer in the text is kept for when it
// comes back.
export function createBatchSheet(bridge: Bridge) {
  const text = signal('');
  const states = signal<ReadonlyMap<string, LinkState>>(new Map());
  const busy = signal(false);
  const picked = computed(() => pickBatchLinks(text.value));
  const links = computed<SheetLink[]>(() =>
    picked.value.links.map((link) => ({ link, state: states.value.get(link) ?? { kind: 'checking' } })),
  );
  // Links whose check has not answered yet, and those of them not sent yet.
  const queued = new Set<string>();
  const waiting: string[] = [];
  let active = 0;

  function setState(link: string, state: LinkState) {
    const next = new Map(states.value);
    next.set(link, state);
    states.value = next;
  }

  async function check(link: string): Promise<void> {
    try {
      const answer = await bridge.invoke('validate_media_url', { url: link });
      setState(link, { kind: 'valid', url: answer.url });
    } catch (error) {
      setState(link, { kind: 'refused', reason: linkMessage(error) });
    }
  }

  function pump() {
    while (active < PARALLEL_CHECKS && waiting.length > 0) {
      const link = waiting.shift() as string;
      // Left the text while it waited: checked if it comes back.
      if (!picked.value.links.includes(link)) {
        queued.delete(link);
        continue;
      }
      active += 1;
      void check(link).finally(() => {
        active -= 1;
        queued.delete(link);
        pump();
      });
    }
  }

  function setText(next: string): void {
    text.value = next;
    for (const link of picked.value.links) {
      if (states.value.has(link) || queued.has(link)) continue;
      queued.add(link);
      waiting.push(link);
    }
    pump();
  }

  // Hands the accepted links over as one batch. The answer, or null when the call failed (the
  // caller says why); refused links then show the native side's message.
  async function start(options: BatchOptions): Promise<BatchAnswer | null> {
    const accepted = links.value.filter((entry) => entry.state.kind === 'valid');
    if (accepted.length === 0 || busy.value) return null;
    busy.value = true;
    try {
      const folder = options.folder.trim();
      const answer = await bridge.invoke('downloads_start_batch', {
        items: accepted.map((entry) => ({ url: (entry.state as { url: string }).url })),
        preset: options.preset,
        ...(folder ? { folder } : {}),
        startNow: options.startNow,
        skipExisting: true,
      });
      const next = new Map(states.value);
      for (const [link, state] of statesAfter(links.value, answer)) next.set(link, state);
      states.value = next;
      return answer;
    } finally {
      busy.value = false;
    }
  }

  return {
    text,
    links,
    dropped: computed(() => picked.value.dropped),
    counts: computed(() => sheetCounts(links.value)),
    busy,
    setText,
    start,
  };
}

export type BatchSheet = ReturnType<typeof createBatchSheet>;
