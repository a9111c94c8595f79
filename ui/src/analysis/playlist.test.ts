// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  batchItems,
  batchSummary,
  defaultPreset,
  durationText,
  initialSelection,
  listingText,
  PRESET_GROUPS,
  presetType,
  selectAll,
  selectionText,
  selectionTotals,
  toggled,
  type PresetType,
} from './playlist';
import type { PlaylistEntry } from './types';

function entry(index: number, overrides: Partial<PlaylistEntry> = {}): PlaylistEntry {
  return {
    index,
    url: `https://video.example/watch?v=${index}`,
    title: `Entry ${index}`,
    duration: 60,
    thumbnail: null,
    downloadable: true,
    reason: null,
    ...overrides,
  };
}

const ENTRIES: PlaylistEntry[] = [
  entry(1, { duration: 90 }),
  entry(2, { downloadable: false, reason: 'Live streams cannot be downloaded', duration: null }),
  entry(3, { duration: null }),
  entry(4, { url: null, downloadable: false, reason: 'No link' }),
  entry(5, { duration: 3600 }),
];

describe('playlist selection', () => {
  it('starts with every downloadable entry checked and never checks one that is not', () => {
    expect([...initialSelection(ENTRIES)]).toEqual([1, 3, 5]);
    expect([...selectAll(ENTRIES, true)]).toEqual([1, 3, 5]);
    expect(selectAll(ENTRIES, false).size).toBe(0);
    const none = new Set<number>();
    expect([...toggled(none, ENTRIES[1] as PlaylistEntry, true)]).toEqual([]);
    expect([...toggled(none, ENTRIES[3] as PlaylistEntry, true)]).toEqual([]);
    const one = toggled(none, ENTRIES[0] as PlaylistEntry, true);
    expect([...one]).toEqual([1]);
    expect([...toggled(one, ENTRIES[0] as PlaylistEntry, false)]).toEqual([]);
    expect(none.size).toBe(0);
  });

  it.each([
    { checked: [1, 3, 5], count: 3, seconds: 3690, unknown: 1, text: '3 selected · 1 h 02 min+' },
    { checked: [1, 5], count: 2, seconds: 3690, unknown: 0, text: '2 selected · 1 h 02 min' },
    { checked: [3], count: 1, seconds: 0, unknown: 1, text: '1 selected' },
    { checked: [], count: 0, seconds: 0, unknown: 0, text: 'None selected' },
  ])('counts and sums the checked entries $checked', ({ checked, count, seconds, unknown, text }) => {
    const totals = selectionTotals(ENTRIES, new Set(checked));
    expect(totals).toEqual({ count, seconds, unknown });
    expect(selectionText(totals)).toBe(text);
  });

  it('hands over the checked entries in list order with their titles', () => {
    expect(batchItems(ENTRIES, new Set([5, 1]))).toEqual([
      { url: 'https://video.example/watch?v=1', title: 'Entry 1' },
      { url: 'https://video.example/watch?v=5', title: 'Entry 5' },
    ]);
  });
});

describe('playlist texts', () => {
  it.each([
    [45, '45 s'],
    [60, '1 min'],
    [59 * 60 + 20, '59 min'],
    [3600 + 5 * 60, '1 h 05 min'],
  ])('words %i seconds as %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it.each([
    [{ tasks: 12, skipped: 3, refused: 1 }, '12 downloads added · 3 skipped · 1 refused'],
    [{ tasks: 1, skipped: 0, refused: 0 }, '1 download added'],
    [{ tasks: 0, skipped: 2, refused: 0 }, '0 downloads added · 2 skipped'],
    [{ tasks: 4, skipped: 0, refused: 2 }, '4 downloads added · 2 refused'],
  ])('sums up the answer %o', (counts, text) => {
    const answer = {
      tasks: Array.from({ length: counts.tasks }, () => ({}) as never),
      skipped: Array.from({ length: counts.skipped }, (_, i) => ({ url: `u${i}`, reason: 'in library' })),
      refused: Array.from({ length: counts.refused }, (_, i) => ({ url: `r${i}`, code: 'malformed', message: 'm' })),
    };
    expect(batchSummary(answer)).toBe(text);
  });

});

describe('batch presets', () => {
  it.each([
    [undefined, 'video', 'best'],
    [{ video: 'best', audio: 'mp3' }, 'video', 'best'],
    [{ video: '1080', audio: 'mp3' }, 'video', '1080p'],
    [{ video: '720', audio: 'm4a' }, 'video', '720p'],
    [{ video: '480', audio: 'mp3' }, 'video', '480p'],
    [undefined, 'audio', 'audio_mp3'],
    [{ video: '480', audio: 'mp3' }, 'audio', 'audio_mp3'],
    [{ video: '480', audio: 'm4a' }, 'audio', 'audio_m4a'],
    [{ video: '480', audio: 'original' }, 'audio', 'audio_best'],
  ] as const)('with the defaults %j, %s starts on %s', (defaults, type, preset) => {
    expect(defaultPreset(defaults, type)).toBe(preset);
    expect(presetType(preset)).toBe(type);
  });

  it('groups every preset once under its format type, in the order the choice lists them', () => {
    const labels = (type: PresetType) => PRESET_GROUPS[type].map((option) => `${option.value}: ${option.label}`);
    expect(labels('video')).toEqual(['best: Best quality', '2160p: 2160p', '1080p: 1080p', '720p: 720p', '480p: 480p']);
    expect(labels('audio')).toEqual([
      'audio_mp3: MP3',
      'audio_mp3_320: MP3 · 320 kbps',
      'audio_m4a: M4A',
      'audio_opus: Opus',
      'audio_best: Original audio',
    ]);
    for (const type of ['video', 'audio'] as const) {
      for (const option of PRESET_GROUPS[type]) expect(presetType(option.value), option.value).toBe(type);
    }
  });

});

describe('listing', () => {
  it('counts the entries found while listing', () => {
    expect(listingText(5000)).toBe('Listing the playlist… 5,000 entries found');
    expect(listingText(1)).toBe('Listing the playlist… 1 entry found');
  });
});
