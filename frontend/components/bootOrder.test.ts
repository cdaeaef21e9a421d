import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BOOT_FALLBACK_MS, afterFirstPaint, type BootEnv } from "./bootOrder";
import { browserTimers } from "../lib/timers";

describe("loading the app after the boot frame's paint", () => {
  let frames: (() => void)[];
  let hidden: boolean;
  const env = (): BootEnv => ({ hidden: () => hidden, requestAnimationFrame: (fn) => frames.push(fn), timers: browserTimers });
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    hidden = false;
  });
  afterEach(() => vi.useRealTimers());

  it("starts in the task after the first animation frame, not before, and only once", () => {
    const start = vi.fn();
    afterFirstPaint(start, env());
    expect(start).not.toHaveBeenCalled();
    frames.shift()!();
    // The frame being drawn is not presented yet inside its callback.
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(start).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(BOOT_FALLBACK_MS * 2);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("starts after the fallback delay when no frame comes, and a late frame adds nothing", () => {
    const start = vi.fn();
    afterFirstPaint(start, env());
    vi.advanceTimersByTime(BOOT_FALLBACK_MS - 1);
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(start).toHaveBeenCalledTimes(1);
    frames.shift()!();
    vi.advanceTimersByTime(0);
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("starts at once in a hidden window, which paints no frames", () => {
    hidden = true;
    const start = vi.fn();
    afterFirstPaint(start, env());
    expect(start).toHaveBeenCalledTimes(1);
    expect(frames).toHaveLength(0);
  });
});
