import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EFFECTS_FALLBACK_MS, EFFECTS_READY_CLASS, enableEffectsAfterFirstFrame, type FirstFrameEnv } from "./firstFrame";
import { browserTimers } from "../lib/timers";

function fakeEnv() {
  const classes = new Set<string>();
  const frames: (() => void)[] = [];
  let painted: (() => void) | null = null;
  const env: FirstFrameEnv = {
    root: { classList: { add: (c) => void classes.add(c), contains: (c) => classes.has(c) } },
    onFirstContentfulPaint: (fn) => {
      painted = fn;
      return () => (painted = null);
    },
    requestAnimationFrame: (fn) => frames.push(fn),
    timers: browserTimers,
  };
  return {
    env,
    ready: () => classes.has(EFFECTS_READY_CLASS),
    frame: () => frames.splice(0).forEach((f) => f()),
    paint: () => painted?.(),
  };
}

describe("effects after the first frame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["the paint before the frames", ["paint", "frame", "frame"]],
    ["the frames before the paint", ["frame", "frame", "paint"]],
    ["the paint between the frames", ["frame", "paint", "frame"]],
  ])("waits for the first contentful paint and two frames: %s", (_, steps) => {
    const f = fakeEnv();
    enableEffectsAfterFirstFrame(f.env);
    steps.forEach((step, i) => {
      expect(f.ready()).toBe(false);
      (step === "paint" ? f.paint : f.frame)();
      if (i < steps.length - 1) expect(f.ready()).toBe(false);
    });
    expect(f.ready()).toBe(true);
  });

  it("a window that never paints gets its effects after the fallback delay, once", () => {
    const f = fakeEnv();
    enableEffectsAfterFirstFrame(f.env);
    vi.advanceTimersByTime(EFFECTS_FALLBACK_MS - 1);
    expect(f.ready()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(f.ready()).toBe(true);
    // The paint observer was let go with it.
    f.paint();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an unmount before the first frame leaves the class off and no timer behind", () => {
    const f = fakeEnv();
    const stop = enableEffectsAfterFirstFrame(f.env);
    stop();
    f.paint();
    f.frame();
    f.frame();
    vi.advanceTimersByTime(EFFECTS_FALLBACK_MS);
    expect(f.ready()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
