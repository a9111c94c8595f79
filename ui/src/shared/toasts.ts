// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  tone: 'error' | 'info';
  text: string;
  // A button beside the text; using it also dismisses the toast.
  action?: ToastAction;
  // Stays until dismissed: an offer the user may come back to from another program.
  persistent?: boolean;
}

// Messages shown in the corner of the page until dismissed or timed out.
export function createToasts() {
  const items = signal<readonly Toast[]>([]);
  let nextId = 1;
  return {
    items,
    show(text: string, tone: Toast['tone'] = 'error', action?: ToastAction, persistent = false): number {
      const id = nextId++;
      // The same message twice in a row (a button clicked again) is shown once.
      const last = items.value[items.value.length - 1];
      if (last && last.text === text && last.tone === tone) return last.id;
      const toast: Toast = { id, tone, text, ...(action ? { action } : {}), ...(persistent ? { persistent } : {}) };
      items.value = [...items.value.slice(-3), toast];
      return id;
    },
    dismiss(id: number): void {
      items.value = items.value.filter((toast) => toast.id !== id);
    },
  };
}

export type Toasts = ReturnType<typeof createToasts>;
