// The first frames of a cold start. Before a frame can be shown the GPU
// process compiles every shader program it draws with, and on a first start
// (nothing cached yet, or a software renderer) the glass costs most of that:
// backdrop blur, blurred shadows and gradient-clipped text. So the first
// screen shows its layout and text without them, and the document element
// gets `effects-ready` once that frame is on screen; styles/app.css keeps the
// costly rules behind that class, so the finished look is the same.
//
// index.html also carries a still copy of the frame (background and logo),
// painted before the script has run; the app removes it when it mounts.
import { browserTimers, type Timers } from "../lib/timers";

export const EFFECTS_READY_CLASS = "effects-ready";
export const BOOT_SHELL_ID = "boot-shell";
// A window that starts hidden paints nothing; its effects come after this.
export const EFFECTS_FALLBACK_MS = 3000;

export interface FirstFrameEnv {
  root: { classList: { add(name: string): void; contains(name: string): boolean } };
  // Calls back once the page's first contentful paint has been presented.
  onFirstContentfulPaint(fn: () => void): () => void;
  requestAnimationFrame(fn: () => void): unknown;
  timers: Timers;
}

// Adds the class after the first contentful paint and two more frames (the
// one holding the app's first render, and the one after it, which only
// starts once that one was drawn), or after the fallback delay.
export function enableEffectsAfterFirstFrame(env: FirstFrameEnv): () => void {
  if (env.root.classList.contains(EFFECTS_READY_CLASS)) return () => {};
  let done = false;
  let painted = false;
  let framesSeen = false;
  const enable = () => {
    if (done) return;
    done = true;
    env.timers.clearTimeout(fallback);
    stopObserving();
    env.root.classList.add(EFFECTS_READY_CLASS);
    // For the first-screen figures of the browser-level tests.
    globalThis.performance?.mark?.(EFFECTS_READY_CLASS);
  };
  const fallback = env.timers.setTimeout(enable, EFFECTS_FALLBACK_MS);
  const stopObserving = env.onFirstContentfulPaint(() => {
    painted = true;
    if (framesSeen) enable();
  });
  env.requestAnimationFrame(() =>
    env.requestAnimationFrame(() => {
      framesSeen = true;
      if (painted) enable();
    }),
  );
  return () => {
    done = true;
    env.timers.clearTimeout(fallback);
    stopObserving();
  };
}

function observeFirstContentfulPaint(fn: () => void): () => void {
  if (typeof PerformanceObserver === "undefined") {
    fn();
    return () => {};
  }
  const observer = new PerformanceObserver((list) => {
    if (list.getEntriesByName("first-contentful-paint").length) {
      observer.disconnect();
      fn();
    }
  });
  try {
    observer.observe({ type: "paint", buffered: true });
  } catch {
    fn();
  }
  return () => observer.disconnect();
}

export function browserFirstFrameEnv(): FirstFrameEnv {
  return {
    root: document.documentElement,
    onFirstContentfulPaint: observeFirstContentfulPaint,
    requestAnimationFrame: (fn) => window.requestAnimationFrame(fn),
    timers: browserTimers,
  };
}

// The still copy of the frame from index.html has done its part once the app
// has rendered.
export function removeBootShell(doc: Document = document): void {
  doc.getElementById(BOOT_SHELL_ID)?.remove();
}
