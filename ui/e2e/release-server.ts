// SPDX-License-Identifier: GPL-3.0-or-later
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// A loopback stand-in for yt-dlp's release site, laid out like it:
//
//   {base}/latest/download/SHA2-256SUMS      "<sha256>  <asset>" for each asset
//   {base}/latest/download/SHA2-256SUMS.sig  a detached binary OpenPGP signature of it
//   {base}/latest/download/yt-dlp_linux      the program (and yt-dlp_linux_aarch64)
//
// The "program" is a shell script that prints its version for --version. The signing key is
// made for each server in a GnuPG home of its own; `keyring` is its armored public key, the one
// the app is told to trust.

export const ASSETS = ['yt-dlp_linux', 'yt-dlp_linux_aarch64'] as const;

export interface ReleaseServer {
  // What LUMEROA_YTDLP_RELEASES names.
  base: string;
  // What LUMEROA_YTDLP_KEYRING names.
  keyring: string;
  // Makes `version` the latest release.
  publish(version: string): Promise<void>;
  // The paths asked for, oldest first.
  requests(): readonly string[];
  close(): Promise<void>;
}

function program(version: string): string {
  return [
    '#!/bin/sh',
    'for arg in "$@"; do',
    `  if [ "$arg" = --version ]; then echo ${version}; exit 0; fi`,
    'done',
    'echo "ERROR: this yt-dlp only reports its version" >&2',
    'exit 1',
    '',
  ].join('\n');
}

export async function startReleaseServer(version: string): Promise<ReleaseServer> {
  const folder = await mkdtemp(join(tmpdir(), 'lumeroa-e2e-release-'));
  const home = join(folder, 'gnupg');
  const gpg = (...args: string[]) => run('gpg', ['--homedir', home, '--batch', ...args]);
  const files = new Map<string, Buffer>();
  const seen: string[] = [];

  async function publish(next: string): Promise<void> {
    const body = Buffer.from(program(next));
    const digest = createHash('sha256').update(body).digest('hex');
    const sums = join(folder, 'SHA2-256SUMS');
    await writeFile(sums, ASSETS.map((asset) => `${digest}  ${asset}\n`).join(''));
    await gpg('--yes', '--detach-sign', '-o', `${sums}.sig`, sums);
    const [list, signature] = await Promise.all([readFile(sums), readFile(`${sums}.sig`)]);
    files.clear();
    files.set('SHA2-256SUMS', list);
    files.set('SHA2-256SUMS.sig', signature);
    for (const asset of ASSETS) files.set(asset, body);
  }

  const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    seen.push(path);
    const match = /^\/latest\/download\/([^/]+)$/.exec(path);
    const body = match?.[1] ? files.get(match[1]) : undefined;
    if (request.method !== 'GET' || !body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    response.end(body);
  });

  const stopAgent = () => run('gpgconf', ['--homedir', home, '--kill', 'gpg-agent']).catch(() => {});
  try {
    await mkdir(home, { mode: 0o700 });
    await gpg('--passphrase', '', '--quick-gen-key', 'Lumeroa Test <test@example.invalid>', 'ed25519', 'sign', 'never');
    const keyring = join(folder, 'signing-key.asc');
    await writeFile(keyring, (await gpg('--armor', '--export')).stdout);
    await publish(version);
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address() as AddressInfo;
    return {
      base: `http://127.0.0.1:${port}`,
      keyring,
      publish,
      requests: () => seen,
      async close() {
        server.closeAllConnections();
        await new Promise<void>((resolve) => server.close(() => resolve()));
        await stopAgent();
        await rm(folder, { recursive: true, force: true });
      },
    };
  } catch (error) {
    server.close();
    await stopAgent();
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
}
