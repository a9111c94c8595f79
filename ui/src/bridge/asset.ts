// SPDX-License-Identifier: GPL-3.0-or-later
import { pageToken, takeToken, type TokenScope } from './token';

// Local files (media, thumbnails) reach the page through the application's asset endpoint, a
// loopback HTTP server that answers byte ranges so that the player can seek. In the desktop
// shell the endpoint is on its own port and the shell hands the page its address and token
// before any script runs; the serve shell serves the pages itself, so the endpoint is on the
// page's own origin and takes the same token as the commands.

export interface AssetEndpoint {
  origin: string; // '' for the page's own origin
  token: string;
}

interface AssetScope extends TokenScope {
  lumeroaAssets?: unknown;
}

function desktopEndpoint(scope: AssetScope): AssetEndpoint | null {
  const given = scope.lumeroaAssets;
  if (typeof given !== 'object' || given === null) return null;
  const { origin, token } = given as Record<string, unknown>;
  return typeof origin === 'string' && typeof token === 'string' ? { origin, token } : null;
}

export function assetEndpoint(
  scope: AssetScope,
  token: () => string = () => takeToken(scope),
): AssetEndpoint {
  return desktopEndpoint(scope) ?? { origin: '', token: token() };
}

// encodeURI keeps "#" and "?", which would end the path of the address early: file names may
// well contain them.
function encodePath(path: string): string {
  return encodeURI(path).replace(/[#?]/g, (c) => (c === '#' ? '%23' : '%3F'));
}

export function buildAssetUrl(endpoint: AssetEndpoint, absolutePath: string): string {
  return `${endpoint.origin}/asset${encodePath(absolutePath)}?token=${encodeURIComponent(endpoint.token)}`;
}

let endpoint: AssetEndpoint | null = null;

// The address of a local file for <img>, <video> and <audio>.
export function assetUrl(absolutePath: string): string {
  endpoint ??= assetEndpoint(window as unknown as AssetScope, pageToken);
  return buildAssetUrl(endpoint, absolutePath);
}
