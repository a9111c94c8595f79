// SPDX-License-Identifier: GPL-3.0-or-later
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

// A loopback web server that hands out media the way a real one does: a content type, a length,
// "Accept-Ranges: bytes" and partial answers (206) for byte ranges, so that the program's
// analysis sees a resumable direct file and a paused download continues where it stopped.
//
//   /clip/{name}.mp4  the real clip, spread over about two seconds so that progress shows
//   /slow/{name}.mp4  a large generated body at about 1 MB/s: it is still running whenever a
//                     test pauses, resumes, cancels it or needs a busy download slot
//   /trickle/{name}.mp4  a generated body at about 32 KB/s, for what a slow download shows
//   /huge/{name}.mp4  announces a file of 1 PiB to the analysis' first-byte probe; no disk has room

export interface SeenRequest {
  path: string;
  // The first byte asked for by a Range header; null for a whole-file request.
  rangeStart: number | null;
}

export interface MediaServer {
  origin: string;
  url(path: string): string;
  requests(): readonly SeenRequest[];
  close(): Promise<void>;
}

interface Body {
  size: number;
  chunk: number;
  paceMs: number;
  bytes(start: number, end: number): Buffer;
}

const CLIP_SECONDS = 2;
const SLOW_SIZE = 256 * 1024 * 1024;
const SLOW_CHUNK = 64 * 1024;
const SLOW_PACE_MS = 50;
const TRICKLE_SIZE = 4 * 1024 * 1024;
const TRICKLE_CHUNK = 8 * 1024;
const TRICKLE_PACE_MS = 250;

// The same byte at the same offset in every answer, so a resumed file is the file.
function generated(start: number, end: number): Buffer {
  const out = Buffer.allocUnsafe(end - start);
  for (let i = start; i < end; i += 1) out[i - start] = (i * 131 + Math.floor(i / 7)) & 0xff;
  return out;
}

function bodyFor(path: string, clip: Buffer): Body | null {
  if (/^\/clip\/[^/]+\.mp4$/.test(path)) {
    const chunk = 16 * 1024;
    const chunks = Math.max(1, Math.ceil(clip.length / chunk));
    return {
      size: clip.length,
      chunk,
      paceMs: Math.round((CLIP_SECONDS * 1000) / chunks),
      bytes: (start, end) => clip.subarray(start, end),
    };
  }
  if (/^\/slow\/[^/]+\.mp4$/.test(path)) {
    return { size: SLOW_SIZE, chunk: SLOW_CHUNK, paceMs: SLOW_PACE_MS, bytes: generated };
  }
  if (/^\/trickle\/[^/]+\.mp4$/.test(path)) {
    return { size: TRICKLE_SIZE, chunk: TRICKLE_CHUNK, paceMs: TRICKLE_PACE_MS, bytes: generated };
  }
  return null;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n"; null when absent, 'invalid' when unsatisfiable.
function parseRange(header: string | undefined, size: number): [number, number] | null | 'invalid' {
  if (header === undefined) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return 'invalid';
  let start: number;
  let end: number;
  if (match[1] === '') {
    start = Math.max(0, size - Number(match[2]));
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  }
  return start > end || start >= size ? 'invalid' : [start, end];
}

const HUGE_SIZE = 2 ** 50;

// The size of a huge file, as a server tells it in its answer to the first byte; anything else
// is beyond what this file serves.
function answerHuge(request: IncomingMessage, response: ServerResponse) {
  const range = request.headers.range?.trim();
  if (range !== 'bytes=0-0' && range !== 'bytes=0-') {
    response.writeHead(416, { 'Content-Range': `bytes */${HUGE_SIZE}` }).end();
    return;
  }
  response.writeHead(206, {
    'Content-Type': 'video/mp4',
    'Content-Length': '1',
    'Accept-Ranges': 'bytes',
    'Content-Range': `bytes 0-0/${HUGE_SIZE}`,
  });
  response.end(request.method === 'HEAD' ? undefined : Buffer.from([0]));
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function send(response: ServerResponse, body: Body, start: number, end: number) {
  for (let offset = start; offset <= end; offset += body.chunk) {
    if (response.destroyed) return;
    const last = Math.min(end + 1, offset + body.chunk);
    const flushed = response.write(body.bytes(offset, last));
    if (!flushed) {
      await new Promise<void>((resolve) => response.once('drain', resolve).once('close', resolve));
    }
    await sleep(body.paceMs);
  }
  response.end();
}

export async function startMediaServer(clip: Buffer): Promise<MediaServer> {
  const seen: SeenRequest[] = [];

  const handle = (request: IncomingMessage, response: ServerResponse) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    if (/^\/huge\/[^/]+\.mp4$/.test(path)) {
      answerHuge(request, response);
      return;
    }
    const body = bodyFor(path, clip);
    if (!body || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const range = parseRange(request.headers.range, body.size);
    seen.push({ path, rangeStart: Array.isArray(range) ? range[0] : null });
    if (range === 'invalid') {
      response.writeHead(416, { 'Content-Range': `bytes */${body.size}` }).end();
      return;
    }
    const [start, end] = range ?? [0, body.size - 1];
    response.writeHead(range ? 206 : 200, {
      'Content-Type': 'video/mp4',
      'Content-Length': String(end - start + 1),
      'Accept-Ranges': 'bytes',
      ...(range ? { 'Content-Range': `bytes ${start}-${end}/${body.size}` } : {}),
    });
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    void send(response, body, start, end);
  };

  const server = createServer(handle);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    url: (path) => `${origin}${path}`,
    requests: () => [...seen],
    close: () =>
      new Promise<void>((resolve) => {
        // Paced answers still being written end with their connections.
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
