// SPDX-License-Identifier: GPL-3.0-or-later
import type { MediaItem } from './types';

// A complete library item for tests, in the member order the native side sends.
export function makeItem(overrides: Partial<MediaItem> = {}): MediaItem {
  return {
    id: 1,
    path: '/home/ana/Videos/Lumeroa/Clip.mp4',
    title: 'Clip',
    kind: 'video',
    sourceHost: 'media.example',
    sourceUrl: 'https://media.example/clip.mp4',
    taskId: null,
    sizeBytes: 10_485_760,
    durationSecs: 125,
    width: 1920,
    height: 1080,
    videoCodec: 'h264',
    audioCodec: 'aac',
    container: 'mov',
    thumbnail: '/home/ana/.local/share/org.lumeroa.media/thumbnails/1.jpg',
    probed: true,
    missing: false,
    addedAt: 1_700_000_000_000,
    modifiedAt: 1_700_000_000_000,
    ...overrides,
  };
}
