// SPDX-License-Identifier: GPL-3.0-or-later
import { X } from 'lucide-preact';
import type { LinkFlow } from '../analysis';
import './home.css';

interface AlsoPastedProps {
  link: LinkFlow;
  onAnalyze: (url: string) => void;
}

// The links pasted together with the one being analysed. Each waits here until the user asks
// for its analysis; a new paste replaces the list.
export function AlsoPasted({ link, onAnalyze }: AlsoPastedProps) {
  const links = link.others.value;
  if (links.length === 0) return null;
  return (
    <section class="also-pasted" aria-labelledby="also-pasted-title">
      <div class="also-pasted-header">
        <span class="field-label" id="also-pasted-title">
          Also pasted:
        </span>
        <button
          type="button"
          class="icon-button ghost"
          aria-label="Dismiss the other links"
          title="Dismiss the other links"
          onClick={link.dismissOthers}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <ul class="also-pasted-list">
        {links.map((url) => (
          <li key={url}>
            <span class="path" title={url}>
              {url}
            </span>
            <button type="button" aria-label={`Analyze ${url}`} onClick={() => onAnalyze(url)}>
              Analyze
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
