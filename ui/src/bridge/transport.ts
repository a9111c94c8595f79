// SPDX-License-Identifier: GPL-3.0-or-later
// How the pages reach the native side. The desktop shell and the serve shell carry the same
// command requests and answers; only the way they travel differs.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Transport {
  // Resolves with the command's JSON answer; rejects with a BridgeError.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves once events of that name are being delivered, so that a caller that reads state
  // afterwards misses nothing emitted in between.
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  // Called whenever events may have been lost (the event stream dropped and came back): what a
  // screen built from events must then be read again.
  onResync(handler: () => void): Unlisten;
}
