import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ExitPresence } from "./presence";

describe("ExitPresence", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("stays mounted while closing and ignores a second close during the animation", () => {
    const p = new ExitPresence(true, 150);
    p.setOpen(false);
    expect(p.getSnapshot()).toEqual({ mounted: true, closing: true });
    vi.advanceTimersByTime(100);
    p.setOpen(false);
    vi.advanceTimersByTime(49);
    expect(p.getSnapshot().mounted).toBe(true);
    vi.advanceTimersByTime(1);
    expect(p.getSnapshot()).toEqual({ mounted: false, closing: false });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("opening during the exit keeps it mounted; closing something never shown does nothing", () => {
    const p = new ExitPresence(true, 150);
    p.setOpen(false);
    vi.advanceTimersByTime(100);
    p.setOpen(true);
    vi.advanceTimersByTime(500);
    expect(p.getSnapshot()).toEqual({ mounted: true, closing: false });
    const q = new ExitPresence(false, 150);
    q.setOpen(false);
    expect([q.getSnapshot(), vi.getTimerCount()]).toEqual([{ mounted: false, closing: false }, 0]);
  });
});
