// SPDX-License-Identifier: GPL-3.0-or-later
import type { ArgsOf, Command, CommandAnswer } from './commands';
import type { Bridge } from './index';

export interface PendingCall {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// For the stores' tests: a bridge whose answers the test gives by hand, in any order, and whose
// events it sends when it likes.
export class FakeBridge implements Bridge {
  log: string[] = [];
  calls: PendingCall[] = [];
  listens: string[] = [];
  handlers = new Map<string, (payload: unknown) => void>();
  resync: (() => void) | null = null;

  invoke<C extends Command>(command: C, ...[args]: ArgsOf<C>): Promise<CommandAnswer<C>> {
    this.log.push(command);
    return new Promise<CommandAnswer<C>>((resolve, reject) => {
      this.calls.push({
        command,
        args: (args ?? {}) as Record<string, unknown>,
        resolve: resolve as (value: unknown) => void,
        reject,
      });
    });
  }
  async listen<T>(event: string, handler: (payload: T) => void) {
    this.log.push(`listen ${event}`);
    this.listens.push(event);
    this.handlers.set(event, handler as (payload: unknown) => void);
    return () => this.handlers.delete(event);
  }
  onResync(handler: () => void) {
    this.resync = handler;
    return () => (this.resync = null);
  }

  send(event: string, payload: unknown) {
    this.handlers.get(event)?.(payload);
  }
  // The oldest unanswered call of that command.
  take(command: string): PendingCall {
    const index = this.calls.findIndex((call) => call.command === command);
    const call = this.calls[index];
    if (!call) throw new Error(`no pending ${command}; log: ${this.log.join(', ')}`);
    this.calls.splice(index, 1);
    return call;
  }
  // The oldest unanswered call, whatever its command.
  next(): PendingCall {
    const call = this.calls.shift();
    if (!call) throw new Error('no pending call');
    return call;
  }
  // Every unanswered call, oldest first.
  takeAll(): PendingCall[] {
    return this.calls.splice(0);
  }
}
