import { describe, expect, it, vi } from "vitest";
import { afterPaint, frameLoop, type FrameScheduler } from "./frameLoop";

// Frames run only when the test says so.
function manualFrames() {
  let next = 1;
  const queued = new Map<number, (now: number) => void>();
  const frames: FrameScheduler & { flush(now?: number): number; pending(): number } = {
    request(fn) {
      const id = next++;
      queued.set(id, fn);
      return id;
    },
    cancel(h) {
      queued.delete(h as number);
    },
    flush(now = 0) {
      const batch = [...queued.values()];
      queued.clear();
      batch.forEach((fn) => fn(now));
      return batch.length;
    },
    pending: () => queued.size,
  };
  return frames;
}

describe("frame loop", () => {
  it("stops requesting frames once the step says nothing moves, and a wake starts it again", () => {
    const frames = manualFrames();
    let left = 3;
    let steps = 0;
    const loop = frameLoop(() => {
      steps++;
      return --left > 0;
    }, frames);
    loop.wake();
    let flushed = 0;
    while (frames.flush()) flushed++;
    expect(flushed).toBe(3);
    expect(loop.running).toBe(false);
    expect(frames.pending()).toBe(0);

    left = 1;
    loop.wake();
    expect(loop.running).toBe(true);
    frames.flush();
    expect(steps).toBe(4);
    expect(frames.pending()).toBe(0);
  });

  it("keeps one frame requested however often it is woken; a wake during a step gives one more frame", () => {
    const frames = manualFrames();
    let wakeInside = false;
    let steps = 0;
    const loop = frameLoop(() => {
      steps++;
      if (wakeInside) {
        wakeInside = false;
        loop.wake();
      }
      return false;
    }, frames);
    loop.wake();
    loop.wake();
    expect(frames.pending()).toBe(1);
    wakeInside = true;
    while (frames.flush()) {
      // until it stops by itself
    }
    expect(steps).toBe(2);
  });

  it("stop cancels the requested frame", () => {
    const frames = manualFrames();
    const loop = frameLoop(() => true, frames);
    loop.wake();
    loop.stop();
    expect(frames.pending()).toBe(0);
    expect(loop.running).toBe(false);
  });
});

describe("after the next paint", () => {
  it("resolves with the second frame from the call, not the first", async () => {
    const frames = manualFrames();
    let done = false;
    void afterPaint(frames).then(() => (done = true));
    frames.flush();
    await Promise.resolve();
    expect(done).toBe(false);
    frames.flush();
    await Promise.resolve();
    expect(done).toBe(true);
  });

  it("resolves after its cap in a window that draws no frames", async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      void afterPaint(manualFrames(), undefined, 500).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(499);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
