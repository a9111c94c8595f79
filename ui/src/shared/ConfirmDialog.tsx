// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useRef } from 'preact/hooks';

export interface ConfirmRequest {
  title: string;
  body: string;
  confirm: string;
  dismiss: string;
  onConfirm: () => void;
}

// A modal question. Escape, the dismiss button and a click outside all mean "no"; the dismiss
// button has the focus so that Enter does not destroy anything by accident.
export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const keep = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    element.showModal();
    keep.current?.focus();
    return () => element.close();
  }, []);

  return (
    <dialog
      ref={dialog}
      class="confirm"
      aria-labelledby="confirm-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onClick={(event) => {
        // Clicks on the backdrop reach the dialog element itself, and so do clicks on its own
        // padding: only a point outside its box counts as "outside".
        const element = dialog.current;
        if (!element || event.target !== element) return;
        const box = element.getBoundingClientRect();
        const inside =
          event.clientX >= box.left &&
          event.clientX <= box.right &&
          event.clientY >= box.top &&
          event.clientY <= box.bottom;
        if (!inside) onClose();
      }}
    >
      <h2 id="confirm-title">{request.title}</h2>
      <p>{request.body}</p>
      <div class="confirm-actions">
        <button type="button" ref={keep} onClick={onClose}>
          {request.dismiss}
        </button>
        <button
          type="button"
          class="danger"
          onClick={() => {
            onClose();
            request.onConfirm();
          }}
        >
          {request.confirm}
        </button>
      </div>
    </dialog>
  );
}
