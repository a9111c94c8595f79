// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from './errors';
import { createWebviewTransport, webviewHandler } from './webview';

function transportReplying(reply: (message: unknown) => Promise<unknown>) {
  const sent: unknown[] = [];
  const scope: { lumeroaEvents?: { emit(event: string, payload: unknown): void } } = {};
  const transport = createWebviewTransport(
    {
      postMessage: (message) => {
        sent.push(message);
        return reply(message);
      },
    },
    scope,
  );
  return { transport, sent, scope };
}

describe('web-view transport', () => {
  it('finds the script message handler only where the view installed it', () => {
    const handler = { postMessage: async () => null };
    expect(webviewHandler({ webkit: { messageHandlers: { lumeroa: handler } } })).toBe(handler);
    expect(webviewHandler({ webkit: { messageHandlers: {} } })).toBeNull();
    expect(webviewHandler({})).toBeNull();
  });

  it('sends the command with its arguments and unwraps the answer', async () => {
    const { transport, sent } = transportReplying(async () => ({ ok: { id: 'a' } }));
    await expect(transport.invoke('downloads_start', { request: { url: 'u' } })).resolves.toEqual({
      id: 'a',
    });
    expect(sent).toEqual([{ command: 'downloads_start', args: { request: { url: 'u' } } }]);
  });

  it.each<[string, unknown, Partial<BridgeError>]>([
    [
      'a command error',
      { error: { code: 'queue_full', message: 'the queue is full (500 tasks)' } },
      { kind: 'command', code: 'queue_full' },
    ],
    ['a bare code', { error: 'empty' }, { kind: 'code', code: 'empty' }],
    [
      'a refusal',
      { refused: 'unknown command', status: 404 },
      { kind: 'refusal', status: 404, message: 'unknown command' },
    ],
  ])('rejects %s', async (_name, reply, expected) => {
    const { transport } = transportReplying(async () => reply);
    await expect(transport.invoke('x', {})).rejects.toMatchObject(expected);
  });

  it('reports a failed message as unreachable', async () => {
    const { transport } = transportReplying(async () => {
      throw new Error('view is gone');
    });
    await expect(transport.invoke('x', {})).rejects.toMatchObject({ kind: 'unreachable' });
  });

  it('delivers events the shell emits to the listeners of that name', async () => {
    const { transport, scope } = transportReplying(async () => ({ ok: null }));
    const seen: unknown[] = [];
    const unlisten = await transport.listen('downloads://event', (payload) => seen.push(payload));
    scope.lumeroaEvents?.emit('downloads://event', { type: 'removed', payload: { id: 'a' } });
    scope.lumeroaEvents?.emit('library://changed', null);
    unlisten();
    scope.lumeroaEvents?.emit('downloads://event', { type: 'removed', payload: { id: 'b' } });
    expect(seen).toEqual([{ type: 'removed', payload: { id: 'a' } }]);
  });
});
