// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { mediaToPlay, screenNamed } from './routes';

describe('requests of the browser window', () => {
  it.each([
    ['downloads', 'downloads', null],
    ['player', 'player', null],
    ['analysis', null, null],
    [{ screen: 'player', mediaId: 7 }, null, 7],
    [{ screen: 'player', mediaId: 1.5 }, null, null],
    [{ screen: 'library', mediaId: 7 }, null, null],
    [{ screen: 'player', mediaId: '7' }, null, null],
    [null, null, null],
  ])('%j names the screen %j and the item %j', (payload, screen, media) => {
    expect(screenNamed(payload)).toBe(screen);
    expect(mediaToPlay(payload)).toBe(media);
  });
});
