// An animation-frame loop that runs only while something moves. Each frame
// asks `step` whether another one is needed; once it says no, no frame is
// requested until `wake()` (a hover, a progress update, a state change). A
// loop that requested frames forever would keep the compositor, and with it a
// whole core, busy on a screen where nothing changes.

import { browserTimers, type Timers } from "./timers";

export interface FrameScheduler {
  request(fn: (now: number) => void): unknown;
  cancel(handle: unknown): void;
}

// Looked up at call time, like browserTimers.
export const browserFrames: FrameScheduler = {
  request: (fn) => globalThis.requestAnimationFrame(fn),
  cancel: (h) => globalThis.cancelAnimationFrame(h as number),
};

export interface FrameLoop {
  // Requests a frame unless one is already requested.
  wake(): void;
  // Cancels the requested frame; wake() starts again.
  stop(): void;
  readonly running: boolean;
}

export function frameLoop(step: (now: number) => boolean, frames: FrameScheduler = browserFrames): FrameLoop {
  let handle: unknown = null;
  const run = (now: number) => {
    handle = null;
    if (step(now) && handle === null) handle = frames.request(run);
  };
  return {
    wake() {
      if (handle === null) handle = frames.request(run);
    },
    stop() {
      if (handle !== null) frames.cancel(handle);
      handle = null;
    },
    get running() {
      return handle !== null;
    },
  };
}

// Resolves once what the page shows now has been on screen for a frame: the
// second animation frame from here comes after a paint. A hidden window draws
// no frames, so `capMs` later it resolves anyway.
export function afterPaint(
  frames: Pick<FrameScheduler, "request"> = browserFrames,
  timers: Pick<Timers, "setTimeout" | "clearTimeout"> = browserTimers,
  capMs = 500,
): Promise<void> {
  return new Promise((resolve) => {
    const cap = timers.setTimeout(resolve, capMs);
    frames.request(() =>
      frames.request(() => {
        timers.clearTimeout(cap);
        resolve();
      }),
    );
  });
}
