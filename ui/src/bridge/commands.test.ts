// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { FakeBridge } from './fake-bridge';
import type { Bridge } from './index';

describe('typed commands', () => {
  it('passes the name and the arguments on, and no arguments as an empty object', () => {
    const bridge = new FakeBridge();
    void bridge.invoke('downloads_pause', { id: 'a' });
    void bridge.invoke('downloads_list');
    void bridge.invoke('library_query', { query: { search: '', kind: null, sort: 'added', limit: 4 } });
    expect(bridge.takeAll().map(({ command, args }) => [command, args])).toEqual([
      ['downloads_pause', { id: 'a' }],
      ['downloads_list', {}],
      ['library_query', { query: { search: '', kind: null, sort: 'added', limit: 4 } }],
    ]);
  });
});

// Never called: the compiler checks that each of these calls is refused, and the type check
// (`npm run typecheck`) fails as soon as one of them is accepted.
export function refusedCalls(bridge: Bridge) {
  // @ts-expect-error a misspelt command name
  void bridge.invoke('downloads_paus', { id: 'a' });
  // @ts-expect-error an argument of the wrong type
  void bridge.invoke('downloads_move', { id: 'a', index: '1' });
  // @ts-expect-error a command that takes arguments, sent without
  void bridge.invoke('validate_media_url');
  // @ts-expect-error arguments for a command that takes none
  void bridge.invoke('downloads_pause_all', { id: 'a' });
  // @ts-expect-error a misspelt argument name
  void bridge.invoke('browser_sheet', { opened: true });
  // @ts-expect-error a fallback change must say which site it is for (null: all of them)
  void bridge.invoke('sessions_set_fallback', { browser: 'firefox', profile: 'default' });
}
