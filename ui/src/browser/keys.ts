// The toolbar page's own keys. Keys pressed inside the visited page never reach it: the native
// side handles those and reports them as `browser://shortcut`.
export type ToolbarKey = 'reload' | 'back' | 'forward' | 'sheet' | 'address' | 'stop';

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The letter's place, so that layouts without Latin letters work alike.
function letter(press: KeyPress): string {
  if (/^[a-z]$/i.test(press.key)) return press.key.toLowerCase();
  return /^Key([A-Z])$/.exec(press.code)?.[1]?.toLowerCase() ?? '';
}

export function toolbarKey(press: KeyPress): ToolbarKey | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const plain = !ctrl && !press.altKey && !press.shiftKey;
  if (press.key === 'F5' && plain) return 'reload';
  if (press.key === 'Escape' && plain) return 'stop';
  if (press.altKey && !ctrl && !press.shiftKey) {
    if (press.key === 'ArrowLeft') return 'back';
    if (press.key === 'ArrowRight') return 'forward';
    return null;
  }
  if (!ctrl || press.altKey) return null;
  const name = letter(press);
  if (name === 's' && press.shiftKey) return 'sheet';
  if (name === 'l' && !press.shiftKey) return 'address';
  return null;
}
