// SPDX-License-Identifier: GPL-3.0-or-later
import { BridgeError } from './errors';
import type { EventHandler, Transport, Unlisten } from './transport';

// The serve shell's interface: commands are POSTed to /api/invoke/{command} with the token as
// a bearer credential; events arrive as server-sent events from /api/events (EventSource
// cannot send headers, so the token travels in the query string there).

type Fetch = (input: string, init: RequestInit) => Promise<Response>;

interface EventStream {
  readonly readyState: number;
  onopen: ((event: Event) => unknown) | null;
  onerror: ((event: Event) => unknown) | null;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent) => void): void;
}
export type EventStreamFactory = (url: string) => EventStream;

const STREAM_CLOSED = 2;

async function answerFromResponse(command: string, response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch (cause) {
    throw BridgeError.unreachable(command, cause); // the connection broke off mid-answer
  }
  if (response.status === 200) {
    try {
      return JSON.parse(text);
    } catch {
      throw BridgeError.refusal(command, response.status, 'The application sent an unreadable answer.');
    }
  }
  if (response.status === 400) {
    // A command error: an object, or a bare code string. Anything else is the shell's own text.
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      throw BridgeError.refusal(command, response.status, text);
    }
    if (typeof body === 'string' || (typeof body === 'object' && body !== null && !Array.isArray(body))) {
      throw BridgeError.fromCommandError(command, body);
    }
    throw BridgeError.refusal(command, response.status, text);
  }
  throw BridgeError.refusal(command, response.status, text);
}

export function createHttpTransport(
  token: string,
  fetchImpl: Fetch = (input, init) => fetch(input, init),
  openStream: EventStreamFactory = (url) => new EventSource(url),
): Transport {
  let stream: EventStream | null = null;
  let opened: Promise<void> | null = null;
  let droppedSinceOpen = false;
  const resyncHandlers = new Set<() => void>();

  // One stream serves every listener of the page; it is opened by the first listener and kept.
  const connect = (): Promise<void> => {
    if (opened) return opened;
    const events = openStream(`/api/events?token=${encodeURIComponent(token)}`);
    stream = events;
    opened = new Promise<void>((resolve) => {
      events.onopen = () => {
        resolve();
        if (droppedSinceOpen) {
          droppedSinceOpen = false;
          for (const handler of [...resyncHandlers]) handler();
        }
      };
      events.onerror = () => {
        // The stream retries by itself unless it was refused (a wrong token closes it for good).
        // Either way the caller goes on: its commands report what is wrong, and a later open
        // asks it to read its state again.
        droppedSinceOpen = events.readyState !== STREAM_CLOSED;
        resolve();
      };
    });
    return opened;
  };

  return {
    async invoke(command, args) {
      let response: Response;
      try {
        response = await fetchImpl(`/api/invoke/${encodeURIComponent(command)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify(args),
        });
      } catch (cause) {
        throw BridgeError.unreachable(command, cause);
      }
      return answerFromResponse(command, response);
    },

    async listen(event: string, handler: EventHandler): Promise<Unlisten> {
      const ready = connect();
      const listener = (message: MessageEvent) => {
        let payload: unknown;
        try {
          payload = JSON.parse(String(message.data));
        } catch {
          return; // not ours to interpret; the stream's other messages still count
        }
        handler(payload);
      };
      stream?.addEventListener(event, listener);
      await ready;
      return () => stream?.removeEventListener(event, listener);
    },

    onResync(handler) {
      resyncHandlers.add(handler);
      return () => resyncHandlers.delete(handler);
    },
  };
}
