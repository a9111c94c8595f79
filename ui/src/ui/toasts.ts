import { signal } from '@preact/signals';

export interface Toast {
  id: number;
  tone: 'error' | 'info';
  text: string;
}

// Messages shown in the corner of the page until dismissed or timed out.
export function createToasts() {
  const items = signal<readonly Toast[]>([]);
  let nextId = 1;
  return {
    items,
    show(text: string, tone: Toast['tone'] = 'error'): number {
      const id = nextId++;
      // The same message twice in a row (a button clicked again) is shown once.
      const last = items.value[items.value.length - 1];
      if (last && last.text === text && last.tone === tone) return last.id;
      items.value = [...items.value.slice(-3), { id, tone, text }];
      return id;
    },
    dismiss(id: number): void {
      items.value = items.value.filter((toast) => toast.id !== id);
    },
  };
}

export type Toasts = ReturnType<typeof createToasts>;
