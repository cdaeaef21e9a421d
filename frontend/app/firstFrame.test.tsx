import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderToString } from "react-dom/server";
import { App } from "./App";
import { PRODUCT_NAME } from "../lib/product";
import index from "../index.html?raw";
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

describe("the still frame in index.html", () => {
  it("is the app's own frame: its classes and the product's name as the title bar renders them", () => {
    const shell = index.slice(index.indexOf('id="boot-shell"'));
    const app = renderToString(<App />);
    const classes = [...shell.matchAll(/class="([^"]+)"/g)].flatMap((m) => m[1].split(" ")).filter((c) => c !== "boot-shell");
    expect(classes).toEqual(["app", "titlebar", "titlebar__drag", "titlebar__logo", "titlebar__logo-accent"]);
    for (const c of classes) expect(app).toMatch(new RegExp(`class="(${c}|${c} [^"]*|[^"]* ${c})"`));
    expect(shell).toContain(`<span class="titlebar__logo-accent">${PRODUCT_NAME}</span>`);
    expect(app).toContain(`<span class="titlebar__logo-accent">${PRODUCT_NAME}</span>`);
  });
});
