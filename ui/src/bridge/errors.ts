// SPDX-License-Identifier: GPL-3.0-or-later
// The failures a bridge call can end with. The native side answers in three different forms
// and the screens need to tell them apart: a command error object ({code, message}) that the
// user can be shown, a bare code string (only validate_media_url answers that way, and the
// screen turns the code into its own sentence), and a plain-text refusal by the shell itself
// (unknown command, undecodable arguments, missing or wrong token). A fourth case is that the
// application could not be reached at all.
export type BridgeErrorKind = 'command' | 'code' | 'refusal' | 'unreachable';

export class BridgeError extends Error {
  override readonly name = 'BridgeError';

  private constructor(
    readonly kind: BridgeErrorKind,
    readonly command: string,
    // The command error's code or the bare code; "unknown" for refusals and unreachability.
    readonly code: string,
    message: string,
    // The HTTP status of a refusal; 0 when there was none.
    readonly status: number,
  ) {
    super(message);
  }

  // An error object as a command sends it. Members that are missing or of the wrong type fall
  // back to a generic code and sentence rather than hiding the failure.
  static fromCommandError(command: string, error: unknown): BridgeError {
    if (typeof error === 'string') return new BridgeError('code', command, error, error, 0);
    const fields = typeof error === 'object' && error !== null ? (error as Record<string, unknown>) : {};
    const code = typeof fields.code === 'string' && fields.code !== '' ? fields.code : 'unknown';
    const message =
      typeof fields.message === 'string' && fields.message !== '' ? fields.message : 'Unexpected error';
    return new BridgeError('command', command, code, message, 0);
  }

  static refusal(command: string, status: number, text: string): BridgeError {
    const message = text.trim() || `The application refused the request (HTTP ${status}).`;
    return new BridgeError('refusal', command, 'unknown', message, status);
  }

  static unreachable(command: string, cause: unknown): BridgeError {
    const detail = cause instanceof Error && cause.message ? `: ${cause.message}` : '';
    return new BridgeError('unreachable', command, 'unknown', `Lumeroa Media is not reachable${detail}`, 0);
  }

  // Whether the page lacks the access token (or carries a stale one from an earlier run).
  get isUnauthorized(): boolean {
    return this.kind === 'refusal' && (this.status === 401 || this.status === 403);
  }
}

// The sentence to show for any failure of a bridge call.
export function errorText(error: unknown): string {
  if (error instanceof BridgeError) {
    if (error.isUnauthorized) {
      return 'This page has no access to Lumeroa Media. Open the address it printed at start, with its token.';
    }
    return error.message;
  }
  if (error instanceof Error && error.message) return error.message;
  return 'Unexpected error';
}
