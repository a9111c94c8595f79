// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useRef, useState } from 'preact/hooks';
import { TITLE_MAX_CHARS, renameTitle } from './actions';
import type { MediaItem } from './types';

interface RenameDialogProps {
  item: MediaItem;
  // The title to send, or null when the dialog closes without a change.
  onClose: (title: string | null) => void;
}

const clip = (text: string) => Array.from(text).slice(0, TITLE_MAX_CHARS).join('');

export function RenameDialog({ item, onClose }: RenameDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [title, setTitle] = useState(item.title);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    element.showModal();
    field.current?.select();
    return () => element.close();
  }, []);

  return (
    <dialog
      ref={dialog}
      class="confirm rename-dialog"
      aria-labelledby="rename-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose(null);
      }}
    >
      <form
        method="dialog"
        onSubmit={(event) => {
          event.preventDefault();
          onClose(renameTitle(item.title, title));
        }}
      >
        <h2 id="rename-title">Rename file</h2>
        <input
          ref={field}
          class="rename-field"
          type="text"
          aria-label="Title"
          value={title}
          spellcheck={false}
          onInput={(event) => {
            // Characters, not UTF-16 units: a maxlength attribute would count an emoji twice.
            const input = event.currentTarget;
            const text = clip(input.value);
            if (text !== input.value) input.value = text;
            setTitle(text);
          }}
        />
        <p class="rename-hint">
          The extension is kept. Unsafe characters are replaced and an existing file is never
          overwritten.
        </p>
        <div class="confirm-actions">
          <button type="button" onClick={() => onClose(null)}>
            Cancel
          </button>
          <button type="submit" class="primary">
            Rename
          </button>
        </div>
      </form>
    </dialog>
  );
}
