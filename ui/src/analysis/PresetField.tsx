// SPDX-License-Identifier: GPL-3.0-or-later
import { Select } from '../shared/Select';
import { BATCH_PRESETS } from './playlist';
import type { BatchPreset } from '../downloads/types';

// The one quality choice for many downloads at once (a playlist's entries, a list of links).
export function PresetField({
  id,
  className,
  value,
  onChange,
}: {
  id: string;
  className: string;
  value: BatchPreset;
  onChange: (preset: BatchPreset) => void;
}) {
  return (
    <div class={className}>
      <span class="field-label" id={`${id}-label`}>
        Quality
      </span>
      <Select id={id} value={value} options={BATCH_PRESETS} onChange={onChange} labelledBy={`${id}-label`} />
    </div>
  );
}
