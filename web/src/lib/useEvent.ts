import { useLayoutEffect, useRef } from 'preact/hooks';
import { listen } from './bridge';

// Listens to a back-end event while the component lives; the newest handler runs.
// The listener is in place as the component enters the page, not a frame later,
// so an event sent once the component shows is never missed.
export function useBridgeEvent<T>(event: string, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen<T>(event, ({ payload }) => latest.current(payload))
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch((e) => console.error(`Failed to listen for ${event}:`, e));
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
}
