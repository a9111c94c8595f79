// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError, errorText } from './errors';
import { createHttpTransport, type EventStreamFactory } from './http';

type Reply = { status: number; body: string };

function transportAnswering(reply: Reply | Error) {
  const requests: { url: string; init: RequestInit }[] = [];
  const transport = createHttpTransport('tok/en+1', async (url, init) => {
    requests.push({ url, init });
    if (reply instanceof Error) throw reply;
    return new Response(reply.body, { status: reply.status });
  });
  return { transport, requests };
}

async function failure(reply: Reply | Error): Promise<BridgeError> {
  const { transport } = transportAnswering(reply);
  const error = await transport.invoke('downloads_pause', { id: 'a' }).catch((e: unknown) => e);
  if (!(error instanceof BridgeError)) throw new Error(`expected a BridgeError, got ${String(error)}`);
  return error;
}

describe('HTTP invoke', () => {
  it('posts the arguments as JSON with the token and answers the parsed body', async () => {
    const { transport, requests } = transportAnswering({ status: 200, body: '[{"id":"a"}]' });
    await expect(transport.invoke('downloads_list', { id: 'x y' })).resolves.toEqual([{ id: 'a' }]);
    expect(requests).toHaveLength(1);
    const [request] = requests;
    expect(request?.url).toBe('/api/invoke/downloads_list');
    expect(request?.init.method).toBe('POST');
    expect(request?.init.headers).toMatchObject({ Authorization: 'Bearer tok/en+1' });
    expect(JSON.parse(String(request?.init.body))).toEqual({ id: 'x y' });
  });

  it('answers null for commands without a result', async () => {
    const { transport } = transportAnswering({ status: 200, body: 'null' });
    await expect(transport.invoke('downloads_pause', { id: 'a' })).resolves.toBeNull();
  });

  it.each<[string, Reply, Partial<BridgeError>]>([
    [
      'a command error object',
      { status: 400, body: '{"code":"not_found","message":"task a not found"}' },
      { kind: 'command', code: 'not_found', message: 'task a not found', status: 0 },
    ],
    [
      'an error object without its members',
      { status: 400, body: '{"code":7}' },
      { kind: 'command', code: 'unknown', message: 'Unexpected error' },
    ],
    [
      'a bare code',
      { status: 400, body: '"too_long"' },
      { kind: 'code', code: 'too_long', message: 'too_long' },
    ],
    [
      'a 400 that is not JSON',
      { status: 400, body: 'bad request' },
      { kind: 'refusal', status: 400, message: 'bad request' },
    ],
    [
      'an unknown command',
      { status: 404, body: 'unknown command: downloads_pause' },
      { kind: 'refusal', status: 404, message: 'unknown command: downloads_pause' },
    ],
    [
      'undecodable arguments',
      { status: 422, body: 'invalid args `id` for command `downloads_pause`: missing field' },
      {
        kind: 'refusal',
        status: 422,
        message: 'invalid args `id` for command `downloads_pause`: missing field',
      },
    ],
    [
      'a refusal without text',
      { status: 403, body: '' },
      { kind: 'refusal', status: 403, isUnauthorized: true },
    ],
    ['an unreadable answer', { status: 200, body: '{' }, { kind: 'refusal', status: 200 }],
  ])('rejects %s', async (_name, reply, expected) => {
    const error = await failure(reply);
    expect(error).toMatchObject({ command: 'downloads_pause', ...expected });
  });

  it('tells an unreachable application from a refusal', async () => {
    const error = await failure(new TypeError('Failed to fetch'));
    expect(error.kind).toBe('unreachable');
    expect(error.message).toContain('Failed to fetch');
  });

  it('words missing access for the user and passes other messages on', async () => {
    expect(errorText(await failure({ status: 401, body: 'token required' }))).toMatch(/token/);
    expect(errorText(await failure({ status: 401, body: 'token required' }))).not.toBe('token required');
    expect(
      errorText(await failure({ status: 400, body: '{"code":"storage","message":"disk I/O error"}' })),
    ).toBe('disk I/O error');
  });
});

class FakeStream {
  readyState = 0;
  onopen: ((event: Event) => unknown) | null = null;
  onerror: ((event: Event) => unknown) | null = null;
  private listeners = new Map<string, Set<(event: MessageEvent) => void>>();

  constructor(readonly url: string) {}

  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)?.add(listener);
  }
  removeEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  fail(readyState: number) {
    this.readyState = readyState;
    this.onerror?.(new Event('error'));
  }
  send(type: string, data: string) {
    for (const listener of this.listeners.get(type) ?? []) listener(new MessageEvent(type, { data }));
  }
}

function streamTransport() {
  const streams: FakeStream[] = [];
  const open: EventStreamFactory = (url) => {
    const stream = new FakeStream(url);
    streams.push(stream);
    return stream;
  };
  const transport = createHttpTransport('a&b', async () => new Response('null'), open);
  return { transport, streams };
}

describe('HTTP events', () => {
  it('shares one stream, resolves once it is open and delivers parsed payloads by name', async () => {
    const { transport, streams } = streamTransport();
    const seen: unknown[] = [];
    let subscribed = false;
    const first = transport
      .listen('downloads://event', (p) => seen.push(['downloads', p]))
      .then((unlisten) => {
        subscribed = true;
        return unlisten;
      });
    const second = transport.listen('library://changed', (p) => seen.push(['library', p]));
    expect(streams).toHaveLength(1);
    expect(streams[0]?.url).toBe('/api/events?token=a%26b');

    await Promise.resolve();
    expect(subscribed).toBe(false);
    streams[0]?.open();
    const unlisten = await first;
    await second;

    streams[0]?.send('downloads://event', '{"type":"removed","payload":{"id":"a"}}');
    streams[0]?.send('library://changed', 'null');
    streams[0]?.send('downloads://event', 'not json');
    unlisten();
    streams[0]?.send('downloads://event', '{"type":"removed","payload":{"id":"b"}}');
    expect(seen).toEqual([
      ['downloads', { type: 'removed', payload: { id: 'a' } }],
      ['library', null],
    ]);
  });

  it('asks for a resync when the stream comes back, not on its first opening', async () => {
    const { transport, streams } = streamTransport();
    let resyncs = 0;
    transport.onResync(() => (resyncs += 1));
    const listening = transport.listen('downloads://event', () => {});
    streams[0]?.open();
    await listening;
    expect(resyncs).toBe(0);
    streams[0]?.fail(0); // connection lost; EventSource reconnects by itself
    streams[0]?.open();
    expect(resyncs).toBe(1);
  });

  it('does not hang the caller when the stream is refused', async () => {
    const { transport, streams } = streamTransport();
    const listening = transport.listen('downloads://event', () => {});
    streams[0]?.fail(2);
    await expect(listening).resolves.toBeTypeOf('function');
  });
});
