// SPDX-License-Identifier: GPL-3.0-or-later
import { Choice, type ChoiceOption } from '../shared/Choice';
import { Select } from '../shared/Select';
import type { FormatDefaults } from './analysis';
import { defaultPreset, PRESET_GROUPS, presetType, type PresetType } from './playlist';
import type { BatchPreset } from '../downloads/types';

const PRESET_TYPES: readonly ChoiceOption<PresetType>[] = [
  { value: 'video', label: 'Video' },
  { value: 'audio', label: 'Audio only' },
];

// The one quality choice for many downloads at once (a playlist's entries, a list of links): the
// format type, then the qualities of that type. Switching the type lands on the default of
// Settings › Downloads for it.
export function PresetField({
  id,
  className,
  value,
  defaults,
  onChange,
}: {
  id: string;
  className: string;
  value: BatchPreset;
  defaults: FormatDefaults;
  onChange: (preset: BatchPreset) => void;
}) {
  const type = presetType(value);
  return (
    <>
      <div class={className}>
        <span class="field-label" id={`${id}-type-label`}>
          Format type
        </span>
        <Choice
          name={`${id}-type`}
          label="Format type"
          value={type}
          options={PRESET_TYPES}
          onChange={(next) => onChange(defaultPreset(defaults, next))}
        />
      </div>
      <div class={className}>
        <span class="field-label" id={`${id}-label`}>
          Quality
        </span>
        <Select id={id} value={value} options={PRESET_GROUPS[type]} onChange={onChange} labelledBy={`${id}-label`} />
      </div>
    </>
  );
}
