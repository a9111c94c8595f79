// SPDX-License-Identifier: GPL-3.0-or-later
import { errorText } from '../bridge/errors';
import type { Toasts } from './toasts';

// Puts text on the clipboard. The asynchronous clipboard interface needs a secure context and
// the page's permission; where it is missing, the older copy command on a hidden field still
// works inside the user's click or key press.
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.append(field);
  const focused = document.activeElement as HTMLElement | null;
  field.select();
  const copied = document.execCommand('copy');
  field.remove();
  focused?.focus();
  if (!copied) throw new Error('The clipboard is not available here.');
}

// Copies the link a file or a download came from, with the toast that says what happened.
export function copySourceLink(source: { sourceUrl: string | null }, toasts: Toasts): void {
  if (!source.sourceUrl) {
    toasts.show('This file has no source link.', 'info');
    return;
  }
  copyText(source.sourceUrl).then(
    () => toasts.show('Source link copied', 'info'),
    (error: unknown) => toasts.show(errorText(error)),
  );
}
