// Menus and overlays stay mounted for their exit animation after they close.
// A close while the animation runs changes nothing (its timer keeps
// running); opening again during it cancels the unmount.
import { useEffect, useState, useSyncExternalStore } from "react";
import { Observable } from "./observable";
import { browserTimers, type Timers } from "./timers";

export interface Presence {
  mounted: boolean;
  closing: boolean;
}

export class ExitPresence extends Observable<Presence> {
  private timer: unknown = null;

  constructor(
    open: boolean,
    private readonly exitMs: number,
    private readonly timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers,
  ) {
    super({ mounted: open, closing: false });
  }

  setOpen(open: boolean): void {
    if (open) {
      this.cancel();
      if (!this.snapshot.mounted || this.snapshot.closing) this.publish({ mounted: true, closing: false });
      return;
    }
    if (this.timer !== null || !this.snapshot.mounted) return;
    this.publish({ mounted: true, closing: true });
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.publish({ mounted: false, closing: false });
    }, this.exitMs);
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

export function usePresence(open: boolean, exitMs: number): Presence {
  const [presence] = useState(() => new ExitPresence(open, exitMs));
  useEffect(() => presence.setOpen(open), [presence, open]);
  useEffect(() => () => presence.cancel(), [presence]);
  return useSyncExternalStore(presence.subscribe, presence.getSnapshot, presence.getSnapshot);
}
