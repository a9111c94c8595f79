// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect } from 'preact/hooks';
import type { Bridge } from '../bridge';

// Listens to a bridge event while the component is shown. Subscribing answers later than the
// effect runs: a component gone by then drops the subscription as soon as it arrives, and a
// refused subscription is nothing to report (the event simply does not come).
//
// `inputs` are what the handler reads besides the bridge: when one of them changes, the
// component listens again with the new handler.
export function useBridgeEvent<T>(
  bridge: Pick<Bridge, 'listen'>,
  event: string,
  handler: (payload: T) => void,
  inputs: readonly unknown[] = [],
): void {
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    bridge.listen<T>(event, handler).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [bridge, event, ...inputs]);
}
