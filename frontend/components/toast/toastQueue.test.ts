import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TOAST_EXIT_MS, ToastQueue, toastClassName, type Toast } from "./toastQueue";

describe("ToastQueue", () => {
  let q: ToastQueue;
  beforeEach(() => {
    vi.useFakeTimers();
    q = new ToastQueue();
  });
  afterEach(() => {
    q.dispose();
    vi.useRealTimers();
  });

  const ids = () => q.getSnapshot().map((t) => t.id);
  const closing = () => q.getSnapshot().filter((t) => t.closing).map((t) => t.id);

  it("gives consecutive ids and lets each toast leave after its duration plus the exit time", () => {
    q.showToast("a");
    q.showToast("b");
    q.showToast("c");
    expect(ids()).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(3199);
    expect(closing()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(closing()).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(TOAST_EXIT_MS - 1);
    expect(ids()).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it("keeps a pinned toast until it is dismissed by its id", () => {
    const pinned = q.showPinnedToast("held");
    q.showToast("short");
    vi.advanceTimersByTime(3600_000);
    expect(ids()).toEqual([pinned]);
    q.dismissToast(pinned);
    vi.advanceTimersByTime(TOAST_EXIT_MS);
    expect(ids()).toEqual([]);
  });

  it("keeps a pinned toast with an action as an action toast, until it is dismissed", () => {
    const onClick = () => {};
    const pinned = q.showPinnedToast("held", { label: "Dismiss", onClick });
    vi.advanceTimersByTime(3600_000);
    expect(q.getSnapshot()).toMatchObject([{ id: pinned, variant: "action", action: { label: "Dismiss", onClick } }]);
    q.dismissToast(pinned);
    vi.advanceTimersByTime(TOAST_EXIT_MS);
    expect(ids()).toEqual([]);
  });

  it.each([
    ["showToast", (q: ToastQueue) => q.showToast("m"), 3200, undefined],
    ["showActionToast", (q: ToastQueue) => q.showActionToast("m", { label: "Open", onClick: () => {} }), 12000, "action"],
    ["showDuplicateToast", (q: ToastQueue) => q.showDuplicateToast("m"), 4200, "duplicate"],
  ])("%s uses its default duration and variant", (_name, show, ms, variant) => {
    show(q);
    const [t] = q.getSnapshot();
    expect([t.durationMs, t.variant, t.closing]).toEqual([ms, variant, false]);
    vi.advanceTimersByTime(ms - 1);
    expect(closing()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(closing()).toEqual([1]);
  });

  it("honours an explicit duration", () => {
    q.showToast("short", 500);
    vi.advanceTimersByTime(500 + TOAST_EXIT_MS);
    expect(ids()).toEqual([]);
  });

  it("has no limit and merges nothing: equal messages stay separate toasts", () => {
    for (let i = 0; i < 30; i++) q.showToast("same");
    expect(q.getSnapshot()).toHaveLength(30);
    expect(new Set(ids()).size).toBe(30);
  });

  it("starts one removal for a double dismissal and none when the duration ends afterwards", () => {
    q.showToast("a");
    q.showToast("b");
    const published = vi.fn();
    q.subscribe(published);
    q.dismissToast(1);
    q.dismissToast(1);
    expect(published).toHaveBeenCalledTimes(1);
    expect(closing()).toEqual([1]);
    vi.advanceTimersByTime(TOAST_EXIT_MS);
    expect(ids()).toEqual([2]);
    // Toast 1's own duration ends later: nothing happens to it or to toast 2.
    vi.advanceTimersByTime(3200 - TOAST_EXIT_MS - 1);
    expect(closing()).toEqual([]);
    expect(published).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("ignores unknown ids and leaves no timers after dispose", () => {
    q.showToast("a");
    q.dismissToast(42);
    expect(closing()).toEqual([]);
    q.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("toastClassName", () => {
  const base: Toast = { id: 1, message: "m", durationMs: 1, closing: false };
  const onClick = () => {};
  it.each<[Partial<Toast>, string]>([
    [{}, "app-toast glass-pill"],
    [{ variant: "action", action: { onClick } }, "app-toast glass-pill app-toast--action"],
    [{ action: { onClick } }, "app-toast glass-pill app-toast--action"],
    [{ variant: "duplicate", action: { onClick } }, "app-toast glass-pill app-toast--duplicate"],
    [{ closing: true }, "app-toast glass-pill app-toast--out"],
  ])("%o → %s", (patch, want) => {
    expect(toastClassName({ ...base, ...patch })).toBe(want);
  });
});
