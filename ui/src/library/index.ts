// SPDX-License-Identifier: GPL-3.0-or-later
// The library as the other screens and the pages use it.
export { audioCodecLabel, durationLabel, formatName, resolutionLabel, videoCodecLabel } from './labels';
export { LibraryScreen } from './LibraryScreen';
export { createLibraryStore } from './store';
export type { LibraryStore, MediaItem, MediaTrack } from './types';
// A complete library item for the tests of the screens that show items.
export { makeItem } from './item-fixture';
