// SPDX-License-Identifier: GPL-3.0-or-later
import { checkedTracks, toggleTrack, type SubtitleChoice } from './subtitles';
import type { SubtitleTrack } from './types';
import './analysis.css';

interface PickerProps {
  tracks: readonly SubtitleTrack[];
  choice: SubtitleChoice;
  onChange: (choice: SubtitleChoice) => void;
}

// The page's subtitle tracks to check, and whether they are converted to SRT (which every
// player reads; the sites mostly send WebVTT).
export function SubtitlePicker({ tracks, choice, onChange }: PickerProps) {
  return (
    <div class="subtitle-picker">
      <ul class="format-list subtitle-list" aria-label="Subtitle tracks">
        {tracks.map((track) => {
          const checked = choice.ids.includes(track.id);
          return (
            <li key={track.id}>
              <label class={`format-option subtitle-option${checked ? ' is-selected' : ''}`}>
                <input
                  type="checkbox"
                  checked={checked}
                  onChange={(event) => onChange(toggleTrack(tracks, choice, track.id, event.currentTarget.checked))}
                />
                <span class="format-quality">{track.name}</span>
                <span class="format-tag">{track.auto && <span class="tag">Automatic captions</span>}</span>
                <span class="format-detail">{track.language}</span>
                <span class="format-size">{track.ext.toUpperCase()}</span>
              </label>
            </li>
          );
        })}
      </ul>
      <label class="subtitle-srt">
        <input
          type="checkbox"
          checked={choice.srt}
          onChange={(event) => onChange({ ...choice, srt: event.currentTarget.checked })}
        />
        Convert to SRT
      </label>
    </div>
  );
}

// The same choice folded into one line under a video's formats: closed it says which tracks go
// along with the video.
export function SubtitleRow(props: PickerProps) {
  const checked = checkedTracks(props.tracks, props.choice);
  const summary = checked.length === 0 ? 'None added' : [...new Set(checked.map((track) => track.language))].join(', ');
  return (
    <details class="subtitle-row">
      <summary>
        <span class="subtitle-row-title">Subtitles</span>
        <span class="muted">{summary}</span>
      </summary>
      <SubtitlePicker {...props} />
    </details>
  );
}
