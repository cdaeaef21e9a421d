// The order of a cold start: the still boot frame in index.html is painted
// before the application's script is even fetched. A module script that runs
// before the first paint holds the frame back for as long as it takes to
// load, parse and render the app; so the entry module only loads the app once
// a frame has been presented (an animation frame, then a task after it). A
// window that starts hidden presents no frames, so the app then loads at once,
// and a fallback delay covers an engine that never calls back.
import { browserTimers, type Timers } from "../lib/timers";

export const BOOT_FALLBACK_MS = 200;

export interface BootEnv {
  hidden(): boolean;
  requestAnimationFrame(fn: () => void): unknown;
  timers: Timers;
}

export function afterFirstPaint(start: () => void, env: BootEnv): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    env.timers.clearTimeout(fallback);
    start();
  };
  if (env.hidden()) {
    started = true;
    start();
    return;
  }
  const fallback = env.timers.setTimeout(once, BOOT_FALLBACK_MS);
  env.requestAnimationFrame(() => env.timers.setTimeout(once, 0));
}

export function browserBootEnv(): BootEnv {
  return {
    hidden: () => document.visibilityState === "hidden",
    requestAnimationFrame: (fn) => window.requestAnimationFrame(fn),
    timers: browserTimers,
  };
}
