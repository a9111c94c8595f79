// SPDX-License-Identifier: GPL-3.0-or-later
import { BridgeError } from './errors';
import type { EventHandler, Transport } from './transport';

// The desktop shell's interface inside its WebKitGTK views.
//
// Commands: `postMessage({command, args})` on the script message handler `lumeroa`; the
// shell's reply resolves the returned promise with one of
//   {"ok": answer}                  the command succeeded,
//   {"error": value}                the command's error object, or a bare code string,
//   {"refused": text, "status": n}  the shell refused the call (same statuses as over HTTP).
// Events: the shell runs `window.lumeroaEvents.emit(name, payload)` in the view.

export interface WebviewHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface EventSink {
  emit(event: string, payload: unknown): void;
}

export function webviewHandler(scope: unknown): WebviewHandler | null {
  const handler = (scope as { webkit?: { messageHandlers?: { lumeroa?: WebviewHandler } } }).webkit
    ?.messageHandlers?.lumeroa;
  return handler && typeof handler.postMessage === 'function' ? handler : null;
}

export function createWebviewTransport(handler: WebviewHandler, scope: object): Transport {
  const listeners = new Map<string, Set<EventHandler>>();
  (scope as { lumeroaEvents?: EventSink }).lumeroaEvents = {
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
    },
  };

  return {
    async invoke(command, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ command, args });
      } catch (cause) {
        throw BridgeError.unreachable(command, cause);
      }
      const fields = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
      if ('ok' in fields) return fields.ok;
      if ('error' in fields) throw BridgeError.fromCommandError(command, fields.error);
      const status = typeof fields.status === 'number' ? fields.status : 0;
      throw BridgeError.refusal(command, status, typeof fields.refused === 'string' ? fields.refused : '');
    },

    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },

    // Events are delivered in-process and are never dropped on the way.
    onResync() {
      return () => {};
    },
  };
}
