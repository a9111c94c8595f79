// SPDX-License-Identifier: GPL-3.0-or-later
import type { ArgsOf, Command, CommandAnswer } from './commands';
import { createHttpTransport } from './http';
import { pageToken } from './token';
import type { EventHandler, Transport, Unlisten } from './transport';
import { createWebviewTransport, webviewHandler } from './webview';

export type { ArgsOf, Command, CommandAnswer } from './commands';
export { BridgeError, errorText } from './errors';
export type { EventHandler, Transport, Unlisten } from './transport';

// The transport is chosen once, on first use: inside the desktop shell's web views the script
// message handler is there from the first line of script; anywhere else the page was served by
// the serve shell.
let transport: Transport | null = null;

function current(): Transport {
  if (!transport) {
    const handler = webviewHandler(window);
    transport = handler ? createWebviewTransport(handler, window) : createHttpTransport(pageToken());
  }
  return transport;
}

export function invoke<C extends Command>(command: C, ...[args]: ArgsOf<C>): Promise<CommandAnswer<C>> {
  return current().invoke(command, args ?? {}) as Promise<CommandAnswer<C>>;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return current().listen(event, handler as EventHandler);
}

export function onResync(handler: () => void): Unlisten {
  return current().onResync(handler);
}

// The bridge as the stores use it; tests hand the stores a fake one instead.
export interface Bridge {
  invoke<C extends Command>(command: C, ...args: ArgsOf<C>): Promise<CommandAnswer<C>>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  onResync(handler: () => void): Unlisten;
}

export const bridge: Bridge = { invoke, listen, onResync };
