// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ToolsStore } from '../settings';
import { updateOffered, type AnalysisOutcome } from './analyze';

// What a view shows of a link's analysis: nothing while there is no link, a wait while it is
// read, then its outcome.
export type AnalysisState = { kind: 'none' } | { kind: 'loading' } | AnalysisOutcome;

// Where the analyses come from: read afresh each time, or kept (the browser's overlay reads each
// link once per page) and then forgotten before a new attempt.
export interface AnalysisSource {
  analyze(link: string): Promise<AnalysisOutcome>;
  forget?(link: string): void;
}

export interface Analysis<S> {
  view: S;
  // "Try again": the link's analysis is read afresh.
  retry(): void;
}

// Reads the analysis of `link` whenever it, the source or the tools change, and again on
// `retry`. An answer for a link the view has left is dropped. An analysis that needs the media
// tools shows their status, and goes on by itself once the extractor is installed.
export function useAnalysis(
  source: AnalysisSource,
  link: string,
  tools: ToolsStore,
  onReady?: (outcome: Extract<AnalysisOutcome, { kind: 'ready' }>) => void,
): Analysis<Exclude<AnalysisState, { kind: 'none' }>>;
export function useAnalysis(
  source: AnalysisSource,
  link: string | null,
  tools: ToolsStore,
  onReady?: (outcome: Extract<AnalysisOutcome, { kind: 'ready' }>) => void,
): Analysis<AnalysisState>;
export function useAnalysis(
  source: AnalysisSource,
  link: string | null,
  tools: ToolsStore,
  onReady?: (outcome: Extract<AnalysisOutcome, { kind: 'ready' }>) => void,
): Analysis<AnalysisState> {
  const [view, setView] = useState<AnalysisState>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  // The handler of the render that reads; it may change with every render without a new read.
  const ready = useRef(onReady);
  ready.current = onReady;

  useEffect(() => {
    if (link === null) {
      setView({ kind: 'none' });
      return;
    }
    let waiting = true;
    setView({ kind: 'loading' });
    void source.analyze(link).then((outcome) => {
      if (!waiting) return;
      if (outcome.kind === 'needs_components') tools.show(outcome.components);
      if (outcome.kind === 'ready') ready.current?.(outcome);
      setView(outcome);
    });
    return () => {
      waiting = false;
    };
  }, [source, tools, link, attempt]);

  const retry = () => {
    if (link !== null) source.forget?.(link);
    setAttempt((n) => n + 1);
  };

  // Once the extractor is there, the analysis goes on by itself.
  const extractorReady = tools.statuses.value?.find((status) => status.id === 'yt_dlp')?.installed === true;
  useEffect(() => {
    if (view.kind === 'needs_components' && extractorReady) retry();
  }, [view.kind, extractorReady]);

  return { view, retry };
}

// Whether the view offers to update yt-dlp before trying again; asked once per outcome.
export function useUpdateOffer(view: AnalysisState, tools: ToolsStore): boolean {
  const [offered, setOffered] = useState(false);
  useEffect(() => {
    let current = true;
    setOffered(false);
    void updateOffered(view, tools).then((yes) => {
      if (current) setOffered(yes);
    });
    return () => {
      current = false;
    };
  }, [view, tools]);
  return offered;
}
