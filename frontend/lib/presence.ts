// Menus and overlays stay mounted for their exit animation after they close.
// A close while the animation runs changes nothing; opening again during it
// cancels the unmount.
import { useEffect, useRef, useState } from "react";
import { browserTimers, type Timers } from "./timers";

export interface Presence {
  mounted: boolean;
  closing: boolean;
}

export function usePresence(open: boolean, exitMs: number, timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers): Presence {
  const [state, setState] = useState<Presence>({ mounted: open, closing: false });
  const timer = useRef<unknown>(null);
  const mounted = useRef(state.mounted);
  mounted.current = state.mounted;
  useEffect(() => {
    if (open) {
      if (timer.current !== null) timers.clearTimeout(timer.current);
      timer.current = null;
      setState({ mounted: true, closing: false });
      return;
    }
    if (timer.current !== null || !mounted.current) return;
    setState({ mounted: true, closing: true });
    timer.current = timers.setTimeout(() => {
      timer.current = null;
      setState({ mounted: false, closing: false });
    }, exitMs);
  }, [open, exitMs, timers]);
  useEffect(
    () => () => {
      if (timer.current !== null) timers.clearTimeout(timer.current);
    },
    [timers],
  );
  return state;
}
