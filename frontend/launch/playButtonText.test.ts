import { describe, expect, it } from "vitest";
import { TextQueue, fitText, shorten, transitionSeconds } from "./playButtonText";

// One pixel per character keeps the widths readable.
const measure = (s: string) => s.length;

describe("Play button text line", () => {
  it("shows three quick messages one after another, each after the previous transition", () => {
    const q = new TextQueue();
    const seen: string[] = [];
    let t = 0;
    for (const m of ["Loading version manifest...", "Loading version manifest...", "Downloading Minecraft x.jar...", "Loading asset index..."]) {
      q.push(m);
      q.advance(t);
      t += 0.05;
    }
    seen.push(q.current);
    while (q.queue.length || q.transitioning) {
      t += 0.05;
      const before = q.current;
      q.advance(t);
      if (q.current !== before) seen.push(q.current);
    }
    expect(seen).toEqual(["Loading version manifest...", "Downloading Minecraft x.jar...", "Loading asset index..."]);
  });

  it("waits for the running transition's length before the next text", () => {
    const q = new TextQueue();
    q.push("a b c");
    q.advance(10);
    q.push("next");
    q.advance(10 + transitionSeconds("a b c") - 0.01);
    expect(q.current).toBe("a b c");
    q.advance(10 + transitionSeconds("a b c"));
    expect([q.current, q.previous, q.transitioning]).toEqual(["next", "a b c", true]);
    expect(transitionSeconds("a b c")).toBeCloseTo(0.468);
  });

  it("ignores the text on screen and a repeat of the last queued one", () => {
    const q = new TextQueue();
    q.push("same");
    q.advance(0);
    q.advance(5);
    q.push("same");
    expect(q.queue).toEqual([]);
    q.push("other");
    q.push("other");
    expect(q.queue).toEqual(["other"]);
  });

  it("shortens a text wider than 172 pixels with three dots", () => {
    const long = `${"word ".repeat(40)}end`;
    const cut = shorten(long, measure);
    expect(cut.endsWith("...")).toBe(true);
    expect(measure(cut)).toBeLessThanOrEqual(172);
    expect(cut).not.toMatch(/ \.\.\.$/);
    expect(shorten("short", measure)).toBe("short");
  });

  it("steps the font down, then widens the line, and cuts only what no step holds", () => {
    // Each character is as wide as the font size: 13 characters at 13 px = 169.
    const measureAt = (s: string, px: number) => s.length * px;
    const chars = (n: number) => "x".repeat(n);
    const cases: [number, { px: number; x: number; width: number; cut: boolean }][] = [
      [13, { px: 13, x: 114, width: 172, cut: false }],
      [14, { px: 12, x: 114, width: 172, cut: false }],
      [15, { px: 11, x: 114, width: 172, cut: false }],
      [16, { px: 12, x: 200 - (16 * 12) / 2, width: 300, cut: false }],
      [25, { px: 12, x: 200 - (25 * 12) / 2, width: 300, cut: false }],
      [27, { px: 11, x: 200 - (27 * 11) / 2, width: 300, cut: false }],
      [28, { px: 11, x: 200 - (27 * 11) / 2, width: 300, cut: true }],
      [400, { px: 11, x: 200 - (27 * 11) / 2, width: 300, cut: true }],
    ];
    for (const [n, want] of cases) {
      const f = fitText(chars(n), measureAt, 114, 200);
      expect({ n, px: f.px, x: f.x, width: f.width, cut: f.text !== chars(n) }).toEqual({ n, ...want });
      expect(f.x).toBeGreaterThanOrEqual(f.left);
      expect(f.x + measureAt(f.text, f.px)).toBeLessThanOrEqual(f.left + f.width);
      if (want.cut) expect(f.text.endsWith("...")).toBe(true);
    }
  });
});
